// Screen facts: the primary monitor, the pointer, and the skin's 3-D face colour.
//
// Screen coordinates are those of the program's platform, whose primary monitor lies at (0, 0)
// whatever the others do; on X11 the primary monitor can lie anywhere on the root window, so
// every screen position crosses this boundary shifted by the primary monitor's origin.
#include <gtk/gtk.h>

#include <cmath>

#include "gtk/internal.h"

namespace platform::gtk {

Rect primary_monitor_rect() {
  if (!toolkit_ready()) return {};
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  return {geometry.x, geometry.y, geometry.width, geometry.height};
}

Point to_root(Point screen) {
  const Rect primary = primary_monitor_rect();
  return {screen.x + primary.x, screen.y + primary.y};
}

Point from_root(Point root) {
  const Rect primary = primary_monitor_rect();
  return {root.x - primary.x, root.y - primary.y};
}

}  // namespace platform::gtk

namespace platform {

Size primary_screen_size() {
  const Rect primary = gtk::primary_monitor_rect();
  return {primary.width, primary.height};
}

Point cursor_position() {
  if (!gtk::toolkit_ready()) return {};
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return {};
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return gtk::from_root({x, y});
}

Colour system_button_face() {
  constexpr Colour kNeutral = rgb(240, 240, 240);
  if (!gtk::toolkit_ready()) return kNeutral;
  // A fresh context each time, so that a provider the skin added later is seen.
  auto context = gtk::GObjectPtr<GtkStyleContext>::adopt(gtk_style_context_new());
  GtkWidgetPath* path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  gtk_style_context_set_path(context.get(), path);
  // The context keeps its own hold on the path, so the reference made here must be dropped or each
  // call would leak one.
  gtk_widget_path_unref(path);
  gtk_style_context_set_screen(context.get(), gdk_screen_get_default());
  GdkRGBA colour;
  // The lookup fails when no style provider defines this colour name; the neutral grey then
  // serves.
  if (!gtk_style_context_lookup_color(context.get(), "tv_button_face", &colour)) return kNeutral;
  // Rounds to the nearest step, where a plain cast would cut down: 0.5 gives 127.5, hence 128.
  auto channel = [](double v) { return static_cast<unsigned>(std::lround(v * 255.0)); };
  return rgb(channel(colour.red), channel(colour.green), channel(colour.blue));
}

}  // namespace platform
