/*
 * Gives an X11 window the outline of a cairo region, replacing its former shape, or takes the
 * shape away when there is no region.
 */
#include "gtk/x11_shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <vector>

namespace platform::gtk {

void set_bounding_shape(GdkWindow* window, const cairo_region_t* region) {
  Display* dpy = GDK_WINDOW_XDISPLAY(window);
  Window xid = GDK_WINDOW_XID(window);
  if (region == nullptr) {
    // A mask of None restores the default rectangle; an empty region instead sends zero rectangles
    // and leaves nothing of the window showing.
    XShapeCombineMask(dpy, xid, ShapeBounding, 0, 0, None, ShapeSet);
    XFlush(dpy);
    return;
  }
  std::vector<XRectangle> rects;
  for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    rects.push_back({static_cast<short>(r.x), static_cast<short>(r.y),
                     static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height)});
  }
  // cairo regions are y-x banded, as the server wants them.
  XShapeCombineRectangles(dpy, xid, ShapeBounding, 0, 0, rects.data(),
                          static_cast<int>(rects.size()), ShapeSet, YXBanded);
  // Xlib buffers requests; this sends the shape now.
  XFlush(dpy);
}

}  // namespace platform::gtk
