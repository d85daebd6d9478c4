// The window manager's frame around a decorated top-level (_NET_FRAME_EXTENTS).
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "gtk/internal.h"

namespace platform::gtk {

bool window_manager_running(GdkScreen* screen);

// The extents the window manager has put on the window, if it has.
std::optional<FrameExtents> read_frame_extents(GdkWindow* window);
// Asks the window manager for the extents of a realized, unmapped window and waits briefly for
// the answer; a guess when none comes, nothing when no window manager runs.
FrameExtents request_frame_extents(GdkWindow* window);

}  // namespace platform::gtk
