// The pop-up menu: a GtkMenu of plain items, popped up with its top-left corner at a point on
// the screen and tracked in a nested GLib loop until it closes.
//
// GTK's own rules for the mouse are kept, with one change that makes it behave as the Windows
// menus the program was written for: the release of the button that opened the menu does
// nothing while the pointer has not yet been over the menu (GTK would close the menu when that
// release comes more than half a second after the press).
#include "platform/popup_menu.h"

#include <gtk/gtk.h>

#include "gtk/internal.h"

namespace platform::gtk {
namespace {

struct Tracking {
  GMainLoop* loop = nullptr;
  GtkWidget* menu = nullptr;
  int chosen = 0;
  guint opening_button = 0;  // the button held when the menu opened, 0 for none
  bool entered = false;      // the pointer has been over the menu
  bool opening_released = false;
};

// Ends the menu's life however the tracking loop is left.
class MenuHolder {
 public:
  MenuHolder() : menu_(GObjectPtr<GtkWidget>::ref(gtk_menu_new())) {}
  ~MenuHolder() { gtk_widget_destroy(menu_.get()); }
  MenuHolder(const MenuHolder&) = delete;
  MenuHolder& operator=(const MenuHolder&) = delete;
  GtkWidget* get() const { return menu_.get(); }

 private:
  GObjectPtr<GtkWidget> menu_;
};

struct LoopDeleter {
  void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
};
using LoopPtr = std::unique_ptr<GMainLoop, LoopDeleter>;

struct EventDeleter {
  void operator()(GdkEvent* e) const { gdk_event_free(e); }
};
using EventPtr = std::unique_ptr<GdkEvent, EventDeleter>;

constexpr char kCommandKey[] = "tavrin-command";

bool over_menu(const Tracking& t, double root_x, double root_y) {
  GdkWindow* gdk = gtk_widget_get_window(gtk_widget_get_toplevel(t.menu));
  if (gdk == nullptr) return false;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  int width = gdk_window_get_width(gdk);
  int height = gdk_window_get_height(gdk);
  return root_x >= x && root_y >= y && root_x < x + width && root_y < y + height;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer data) {
  auto* t = static_cast<Tracking*>(data);
  if (over_menu(*t, e->x_root, e->y_root)) t->entered = true;
  return FALSE;
}

// A press the menu takes is the last press: the next one in a window makes no double click.
gboolean on_press(GtkWidget*, GdkEventButton*, gpointer) {
  forget_last_press();
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* t = static_cast<Tracking*>(data);
  bool first_of_opening =
      t->opening_button != 0 && e->button == t->opening_button && !t->opening_released;
  if (e->button == t->opening_button) t->opening_released = true;
  bool inside = over_menu(*t, e->x_root, e->y_root);
  if (inside) t->entered = true;
  return first_of_opening && !t->entered;
}

void on_activate(GtkMenuItem* item, gpointer data) {
  auto* t = static_cast<Tracking*>(data);
  t->chosen = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kCommandKey));
}

void on_closed(GtkWidget*, gpointer data) {
  auto* t = static_cast<Tracking*>(data);
  // The chosen entry's "activate" comes in the same dispatch as "deactivate", before the loop
  // looks at its quit flag again.
  g_main_loop_quit(t->loop);
}

}  // namespace
}  // namespace platform::gtk

namespace platform {

int track_popup_menu(Handle owner, const std::vector<MenuEntry>& entries, Point at) {
  if (entries.empty() || !gtk::toolkit_ready()) return 0;
  auto w = gtk::find_window(owner);
  if (!w || !w->alive) return 0;
  GtkWidget* window = w->window.get();
  GdkWindow* owner_gdk = gtk_widget_get_window(window);
  if (owner_gdk == nullptr) return 0;

  gtk::LoopPtr loop(g_main_loop_new(nullptr, FALSE));
  gtk::Tracking tracking;
  tracking.loop = loop.get();
  gtk::MenuHolder holder;
  GtkWidget* menu = holder.get();
  tracking.menu = menu;
  for (const MenuEntry& entry : entries) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.caption.c_str());
    g_object_set_data(G_OBJECT(item), gtk::kCommandKey, GINT_TO_POINTER(entry.command));
    g_signal_connect(item, "activate", G_CALLBACK(gtk::on_activate), &tracking);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
  g_object_set(menu, "anchor-hints", GDK_ANCHOR_FLIP | GDK_ANCHOR_SLIDE, "rect-anchor-dx", 0,
               "rect-anchor-dy", 0, nullptr);
  gtk_widget_add_events(menu, GDK_POINTER_MOTION_MASK);
  g_signal_connect(menu, "motion-notify-event", G_CALLBACK(gtk::on_motion), &tracking);
  g_signal_connect(menu, "button-press-event", G_CALLBACK(gtk::on_press), nullptr);
  g_signal_connect(menu, "button-release-event", G_CALLBACK(gtk::on_release), &tracking);
  g_signal_connect(menu, "deactivate", G_CALLBACK(gtk::on_closed), &tracking);
  g_signal_connect(menu, "selection-done", G_CALLBACK(gtk::on_closed), &tracking);

  // The press being handled, if any, lends the menu its device and time for the grab.
  gtk::EventPtr trigger(gtk_get_current_event());
  guint held = 0;
  if (trigger && trigger->type == GDK_BUTTON_PRESS && gdk_event_get_button(trigger.get(), &held)) {
    tracking.opening_button = held;
  }
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(owner_gdk, &origin_x, &origin_y);
  const Point root = gtk::to_root(at);
  GdkRectangle rect{root.x - origin_x, root.y - origin_y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), owner_gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger.get());
  // GTK leaves the menu hidden when it cannot grab the pointer and keyboard.
  if (!gtk_widget_get_visible(gtk_widget_get_toplevel(menu))) return 0;
  g_main_loop_run(loop.get());
  return tracking.chosen;
}

}  // namespace platform
