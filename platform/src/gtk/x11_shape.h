// The X SHAPE bounding region of a top-level, set on the server directly.
#pragma once

#include <gdk/gdk.h>

namespace platform::gtk {

// Null removes the shape.
//
// gtk_widget_shape_combine_region and gdk_window_shape_combine_region on a window that is
// already realized were seen to leave the server's bounding shape unchanged (GTK 3.24.38, a
// mapped or unmapped toplevel), while XShapeCombineRectangles on the same window works; the
// backend realizes its windows at creation, so it goes to the server itself.
void set_bounding_shape(GdkWindow* window, const cairo_region_t* region);

}  // namespace platform::gtk
