// _NET_FRAME_EXTENTS and _NET_REQUEST_FRAME_EXTENTS, so that a framed window's outer rectangle
// is known before it is mapped.
#include "gtk/frame_extents.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string_view>

namespace platform::gtk {
namespace {

// What openbox's default theme puts around a caption-and-border window, for a window manager
// that does not answer the request.
constexpr FrameExtents kGuess = {1, 1, 22, 1};
constexpr gint64 kAnswerWaitUs = 500 * 1000;

}  // namespace

bool window_manager_running(GdkScreen* screen) {
  return gdk_x11_screen_get_window_manager_name(screen) != std::string_view("unknown");
}

std::optional<FrameExtents> read_frame_extents(GdkWindow* window) {
  GdkDisplay* display = gdk_window_get_display(window);
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  Atom property = gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS");
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  int status = XGetWindowProperty(dpy, GDK_WINDOW_XID(window), property, 0, 4, False, XA_CARDINAL,
                                  &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::optional<FrameExtents> result;
  if (status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data) {
    auto* v = reinterpret_cast<long*>(data);  // format-32 items arrive as longs
    result = FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                          static_cast<int>(v[3])};
  }
  if (data) XFree(data);
  return result;
}

FrameExtents request_frame_extents(GdkWindow* window) {
  GdkScreen* screen = gdk_window_get_screen(window);
  if (!gdk_x11_screen_supports_net_wm_hint(
          screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS"))) {
    // No window manager (or one without the request): with none, no frame is drawn at all.
    if (!window_manager_running(screen)) return {};
    return kGuess;
  }
  GdkDisplay* display = gdk_window_get_display(window);
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(window);
  event.xclient.message_type =
      gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
  event.xclient.format = 32;
  XSendEvent(dpy, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(dpy);
  // The answer is a property change on our window; poll it rather than run the main loop here,
  // which would dispatch events to handlers in the middle of create_window.
  gint64 deadline = g_get_monotonic_time() + kAnswerWaitUs;
  do {
    XSync(dpy, False);
    if (auto extents = read_frame_extents(window)) return *extents;
    g_usleep(2000);
  } while (g_get_monotonic_time() < deadline);
  return kGuess;
}

}  // namespace platform::gtk
