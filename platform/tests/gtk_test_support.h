// Helpers of the GTK backend's tests: the display, bounded waits, XTEST input, and the GTK
// objects behind a handle.
#pragma once

// clang-format off
// The platform and GoogleTest first: X11's macros (None above all) would break their names.
#include <gtest/gtest.h>
#include "platform/event_loop.h"
#include "platform/window.h"
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
// clang-format on
#undef None

#include <cstdlib>
#include <functional>
#include <string_view>

namespace gtk_test {

inline bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

#define REQUIRE_DISPLAY()                                          \
  do {                                                             \
    if (!gtk_test::have_display()) GTEST_SKIP() << "no X display"; \
    platform::initialise();                                        \
  } while (0)

// Pumps until the condition holds or the bound passes; returns the condition.
inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000) {
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
  for (;;) {
    platform::process_pending();
    if (condition()) return true;
    if (g_get_monotonic_time() >= deadline) return false;
    g_usleep(2000);
  }
}

// Pumps for the whole duration and returns false as soon as the condition fails: for checks
// that something does not happen.
inline bool holds_for(const std::function<bool()>& condition, int duration_ms) {
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(duration_ms) * 1000;
  while (g_get_monotonic_time() < deadline) {
    platform::process_pending();
    if (!condition()) return false;
    g_usleep(2000);
  }
  return condition();
}

// Frames, iconifying and frame extents need one; the rest of the tests run without.
inline bool have_window_manager() {
  return std::string_view(gdk_x11_screen_get_window_manager_name(gdk_screen_get_default())) !=
         "unknown";
}

inline Display* xdisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

inline void pointer_to(int x, int y) {
  XTestFakeMotionEvent(xdisplay(), -1, x, y, CurrentTime);
  XFlush(xdisplay());
}
inline void button(unsigned b, bool press) {
  XTestFakeButtonEvent(xdisplay(), b, press ? True : False, CurrentTime);
  XFlush(xdisplay());
}
inline void key(KeySym sym) {
  KeyCode code = XKeysymToKeycode(xdisplay(), sym);
  XTestFakeKeyEvent(xdisplay(), code, True, CurrentTime);
  XTestFakeKeyEvent(xdisplay(), code, False, CurrentTime);
  XFlush(xdisplay());
}

// The GtkWindow of a top-level handle, found by its title.
inline GtkWindow* gtk_window_titled(const char* title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t != nullptr && g_str_equal(t, title)) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

inline Window xid_of(GtkWindow* window) {
  return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
}

// Shows a window and waits until the server has it mapped and the first frame drawn.
inline bool show_and_wait(platform::Handle h, const char* title) {
  platform::show_window(h, platform::ShowCommand::Show);
  return wait_until([&] {
    GtkWindow* w = gtk_window_titled(title);
    if (w == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(w))) return false;
    XWindowAttributes attrs;
    return XGetWindowAttributes(xdisplay(), xid_of(w), &attrs) && attrs.map_state == IsViewable;
  });
}

}  // namespace gtk_test
