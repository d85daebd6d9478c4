// Top-level windows: creation, geometry (frame extents included), showing, state, the window
// manager's close request, keys, layered alpha and the window region.
//
// Sections: signal handlers; creation and destruction; geometry; show and state; styles.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "gtk/frame_extents.h"
#include "gtk/internal.h"
#include "gtk/web_browser.h"
#include "gtk/web_media.h"
#include "gtk/x11_shape.h"

namespace platform::gtk {
namespace {

Rect outer_from_client(int x, int y, int width, int height, const FrameExtents& e) {
  return {x - e.left, y - e.top, width + e.left + e.right, height + e.top + e.bottom};
}

int at_least_one(int v) { return v > 0 ? v : 1; }

void apply_client_size(TopLevel& w) {
  Size client = w.client();
  int cw = at_least_one(client.width);
  int ch = at_least_one(client.height);
  if (w.frame == Frame::Fixed) {
    // A window that is not resizable takes the size its content asks for.
    gtk_widget_set_size_request(w.overlay, cw, ch);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(w.window.get()), cw, ch);
    gtk_window_resize(GTK_WINDOW(w.window.get()), cw, ch);
  }
}

void report_settled_rect(TopLevel& w) {
  if (page_holds_geometry(w)) return;
  auto keep = w.shared_from_this();
  Rect now = w.outer;
  Rect before = w.seen_outer;
  bool had = w.seen_valid;
  w.seen_outer = now;
  w.seen_valid = true;
  bool moved = !had || before.x != now.x || before.y != now.y;
  bool resized = !had || before.width != now.width || before.height != now.height;
  if (moved) w.listener->moved();
  if (resized && w.alive) w.listener->resized();
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* e, gpointer data) {
  auto* w = static_cast<TopLevel*>(data);
  // An unmapped window keeps the rectangle it will get; the server's idea of it is not final.
  if (!gtk_widget_get_mapped(widget)) return FALSE;
  auto keep = w->shared_from_this();
  if (w->frame == Frame::Fixed) {
    if (auto extents = read_frame_extents(gtk_widget_get_window(widget))) w->extents = *extents;
  }
  // Under a reparenting window manager only its synthetic configure events carry the position
  // on the screen (ICCCM 4.1.5); the server's own ones were seen with the frame's provisional
  // origin (0,0) while the window was being reparented. Their sizes are right.
  int x = e->x;
  int y = e->y;
  if (!e->send_event && window_manager_running(gtk_widget_get_screen(widget))) {
    x = w->outer.x + w->extents.left;
    y = w->outer.y + w->extents.top;
  }
  w->outer = outer_from_client(x, y, e->width, e->height, w->extents);
  // One move of the program can arrive as several notifications (GTK applies a position at
  // once and a size at its next layout); the change is reported once they have all come in,
  // after GTK's layout, with the rectangle they settled on.
  if (w->report_source == 0) {
    w->report_source = g_idle_add(
        [](gpointer handle) -> gboolean {
          // Looked up again: the window may be gone by now.
          if (auto w = find_window(GPOINTER_TO_UINT(handle))) {
            w->report_source = 0;
            if (w->alive) report_settled_rect(*w);
          }
          return G_SOURCE_REMOVE;
        },
        GUINT_TO_POINTER(w->handle));
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* w = static_cast<TopLevel*>(data);
  if (!(e->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  bool iconified = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (iconified == w->iconified) return FALSE;
  w->iconified = iconified;
  auto keep = w->shared_from_this();
  // Owned windows go with their owner and come back where they were; left to the window
  // manager, they come back wherever it places them anew.
  for (auto& owned : all_windows()) {
    if (owned->owner != w->handle || !owned->alive) continue;
    GtkWidget* widget = owned->window.get();
    if (iconified && gtk_widget_get_visible(widget)) {
      owned->hidden_with_owner = true;
      owned->outer_before_hide = owned->outer;
      gtk_widget_hide(widget);
    } else if (!iconified && owned->hidden_with_owner) {
      owned->hidden_with_owner = false;
      owned->outer = owned->outer_before_hide;
      gtk_window_move(GTK_WINDOW(widget), owned->outer.x, owned->outer.y);
      gtk_widget_show(widget);
    }
  }
  // As on Windows, minimising and restoring both move and size the window.
  w->listener->moved();
  if (w->alive) w->listener->resized();
  return FALSE;
}

// The window manager activated a window of the program while a task-modal box is open: as on
// the program's system, the box comes forward instead, and takes the keyboard.
gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer) {
  present_open_box();
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<TopLevel*>(data);
  auto keep = w->shared_from_this();
  w->listener->close_requested();
  return TRUE;  // the listener decides, and destroys the window itself
}

gboolean on_key_press(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* w = static_cast<TopLevel*>(data);
  // A key the web page does not consume comes back to the top-level with the same time.
  if (w->last_key_valid && w->last_key_time == e->time && w->last_key_code == e->hardware_keycode) {
    return FALSE;
  }
  w->last_key_valid = true;
  w->last_key_time = e->time;
  w->last_key_code = e->hardware_keycode;
  Key key = Key::Other;
  if (e->keyval == GDK_KEY_Escape) key = Key::Escape;
  if (e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter) key = Key::Enter;
  // In the page's full screen Esc goes on to the page, which leaves full screen.
  if (key == Key::Escape && page_takes_escape(*w)) return FALSE;
  unsigned modifiers = 0;
  if (e->state & GDK_CONTROL_MASK) modifiers |= kModCtrl;
  if (e->state & GDK_SHIFT_MASK) modifiers |= kModShift;
  if (e->state & GDK_MOD1_MASK) modifiers |= kModAlt;
  auto keep = w->shared_from_this();
  return w->listener->key_press(key, modifiers) == Disposition::Consume;
}

// A Windows round-rect region of (0,0,w,h) with a d x d corner ellipse, without antialiasing.
RegionPtr round_rect_region(int width, int height, int diameter) {
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_A1, width, height));
  CairoPtr cr(cairo_create(surface.get()));
  double rx = std::min(diameter, width) / 2.0;
  double ry = std::min(diameter, height) / 2.0;
  auto corner = [&](double cx, double cy, double from) {
    cairo_save(cr.get());
    cairo_translate(cr.get(), cx, cy);
    cairo_scale(cr.get(), rx, ry);
    cairo_arc(cr.get(), 0, 0, 1, from, from + std::numbers::pi / 2);
    cairo_restore(cr.get());
  };
  cairo_new_sub_path(cr.get());
  corner(width - rx, ry, -std::numbers::pi / 2);
  corner(width - rx, height - ry, 0);
  corner(rx, height - ry, std::numbers::pi / 2);
  corner(rx, ry, std::numbers::pi);
  cairo_close_path(cr.get());
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
  cairo_fill(cr.get());
  cairo_surface_flush(surface.get());
  return RegionPtr(gdk_cairo_region_create_from_surface(surface.get()));
}

void apply_round_region(TopLevel& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window.get());
  if (gdk == nullptr) return;
  if (w.round_diameter <= 0) {
    set_bounding_shape(gdk, nullptr);
    return;
  }
  Size size = w.client();
  if (size.width <= 0 || size.height <= 0) return;
  RegionPtr region = round_rect_region(size.width, size.height, w.round_diameter);
  set_bounding_shape(gdk, region.get());
}

}  // namespace
}  // namespace platform::gtk

namespace platform {

using gtk::find_child;
using gtk::find_window;

Handle create_window(const WindowSpec& params, WindowListener& listener) {
  if (!gtk::toolkit_ready()) return kNoHandle;
  auto w = std::make_shared<gtk::TopLevel>();
  w->handle = gtk::allocate_handle();
  w->listener = &listener;
  w->frame = params.frame;
  w->owner = params.owner;
  w->background = params.background;
  w->outer = gtk::rect_to_root(params.outer);
  // The rectangle it is created with is no change when the window first appears there.
  w->seen_outer = w->outer;
  w->seen_valid = true;
  // GTK owns its top-levels; our reference keeps the object valid until we are done with it.
  w->window = gtk::GObjectPtr<GtkWidget>::ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* win = GTK_WINDOW(w->window.get());
  gtk_window_set_title(win, params.title.c_str());
  if (params.frame == Frame::Fixed) {
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_resizable(win, FALSE);
  } else {
    gtk_window_set_decorated(win, FALSE);
  }
  gtk_window_set_keep_above(win, params.topmost);
  gtk_window_set_skip_taskbar_hint(win, params.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, params.skip_taskbar);
  if (auto owner = find_window(params.owner)) {
    gtk_window_set_transient_for(win, GTK_WINDOW(owner->window.get()));
  }
  GList* icons = nullptr;
  for (const auto& image : params.icons) {
    if (!image || image->width() <= 0 || image->height() <= 0) continue;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image->width(), image->height());
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < image->height(); ++y) {
      std::copy_n(image->rgba().data() + static_cast<std::size_t>(y) * image->width() * 4,
                  image->width() * 4, pixels + static_cast<std::size_t>(y) * stride);
    }
    icons = g_list_append(icons, pixbuf);
  }
  if (icons != nullptr) {
    gtk_window_set_icon_list(win, icons);
    g_list_free_full(icons, g_object_unref);
  }

  gtk::build_child_area(*w);
  gtk_container_add(GTK_CONTAINER(win), w->overlay);
  g_signal_connect(win, "configure-event", G_CALLBACK(gtk::on_configure), w.get());
  g_signal_connect(win, "window-state-event", G_CALLBACK(gtk::on_window_state), w.get());
  g_signal_connect(win, "delete-event", G_CALLBACK(gtk::on_delete), w.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(gtk::on_focus_in), w.get());
  // Connected handlers of key-press-event run before GtkWindow's own handler, which is what
  // hands the key to the focus widget or the web view.
  g_signal_connect(win, "key-press-event", G_CALLBACK(gtk::on_key_press), w.get());

  gtk_widget_realize(GTK_WIDGET(win));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  if (params.frame == Frame::Fixed) {
    gdk_window_set_decorations(gdk,
                               static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE));
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
    w->extents = gtk::request_frame_extents(gdk);
  }
  // A position the program asks for is the user's as far as the window manager is concerned:
  // it is kept as it stands, partly off the screen included.
  GdkGeometry no_limits{};
  gtk_window_set_geometry_hints(win, nullptr, &no_limits, GDK_HINT_USER_POS);
  gtk_window_move(win, w->outer.x, w->outer.y);
  gtk::apply_client_size(*w);
  gtk::register_window(w);
  return w->handle;
}

void destroy_window(Handle window) {
  auto w = find_window(window);
  if (!w) return;
  // Owned windows go first, as on Windows.
  for (auto& other : gtk::all_windows()) {
    if (other->owner == window) destroy_window(other->handle);
  }
  w->alive = false;
  for (auto& c : w->children) {
    c->alive = false;
    gtk::unregister(c->handle);
  }
  gtk::unregister(window);
  GtkWidget* widget = w->window.get();
  g_signal_handlers_disconnect_by_data(widget, w.get());
  gtk::disconnect_child_area(*w);
  gtk_widget_destroy(widget);
  for (auto& c : w->children) {
    c->browser.reset();
    c->window = nullptr;
  }
  w->children.clear();
  w->listener->destroyed();
}

Rect window_rect(Handle h) {
  if (auto w = find_window(h)) return gtk::rect_from_root(w->outer);
  if (auto c = find_child(h)) return c->rect;
  return {};
}

Size client_size(Handle h) {
  if (auto w = find_window(h)) {
    Size s = w->client();
    return {std::max(s.width, 0), std::max(s.height, 0)};
  }
  if (auto c = find_child(h)) return {std::max(c->rect.width, 0), std::max(c->rect.height, 0)};
  return {};
}

void set_window_rect(Handle h, Rect r) {
  if (auto w = find_window(h)) {
    const Rect root = gtk::rect_to_root(r);
    w->outer = root;
    // GTK applies a move at once and a new size only at its next layout, which the system
    // would report as two changes, the move with the old size. One request for both, made
    // first, is one change reported with the final rectangle, as the program's move is one.
    GtkWidget* widget = w->window.get();
    if (gtk_widget_get_mapped(widget) && w->frame == Frame::None) {
      Size client = w->client();
      gdk_window_move_resize(gtk_widget_get_window(widget), root.x, root.y,
                             std::max(client.width, 1), std::max(client.height, 1));
    }
    gtk_window_move(GTK_WINDOW(widget), root.x, root.y);
    gtk::apply_client_size(*w);
    gtk_widget_queue_draw(w->area);
    return;
  }
  if (auto c = find_child(h)) {
    c->rect = r;
    gtk::place_browser(*c);
    gtk::update_child_layout(*c->window);
  }
}

void show_window(Handle h, ShowCommand command) {
  if (auto c = find_child(h)) {
    bool visible = command != ShowCommand::Hide && command != ShowCommand::Minimise;
    if (visible == c->visible) return;
    c->visible = visible;
    gtk::place_browser(*c);
    gtk::update_child_layout(*c->window);
    return;
  }
  auto w = find_window(h);
  if (!w) return;
  if (command != ShowCommand::Hide) gtk::make_browser_views(*w);
  GtkWidget* widget = w->window.get();
  GtkWindow* win = GTK_WINDOW(widget);
  switch (command) {
    case ShowCommand::Hide:
      gtk_widget_hide(widget);
      break;
    case ShowCommand::Show:
      gtk_widget_show(widget);
      gtk_window_present(win);
      break;
    case ShowCommand::ShowNoActivate:
      // The hint is read when the window is mapped, which gtk_widget_show does at once.
      gtk_window_set_focus_on_map(win, FALSE);
      gtk_widget_show(widget);
      gtk_window_set_focus_on_map(win, TRUE);
      break;
    case ShowCommand::Minimise:
      gtk_window_iconify(win);
      if (!gtk_widget_get_visible(widget)) {
        gtk_window_set_focus_on_map(win, FALSE);
        gtk_widget_show(widget);
        gtk_window_set_focus_on_map(win, TRUE);
      }
      break;
    case ShowCommand::Restore:
      gtk_window_deiconify(win);
      gtk_widget_show(widget);
      break;
  }
}

bool is_visible(Handle h) {
  if (auto w = find_window(h)) return gtk_widget_get_visible(w->window.get());
  if (auto c = find_child(h)) {
    // As on Windows: a child is visible when it and its window are.
    return c->visible && gtk_widget_get_visible(c->window->window.get());
  }
  return false;
}

bool is_minimised(Handle h) {
  auto w = find_window(h);
  if (!w) return false;
  GdkWindow* gdk = gtk_widget_get_window(w->window.get());
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void activate(Handle window) {
  if (auto w = find_window(window)) gtk_window_present(GTK_WINDOW(w->window.get()));
}

void set_enabled(Handle window, bool enabled) {
  if (auto w = find_window(window)) {
    gtk_widget_set_sensitive(w->window.get(), enabled);
  } else if (auto c = find_child(window)) {
    c->enabled = enabled;
  }
}

bool is_enabled(Handle window) {
  if (auto w = find_window(window)) return gtk_widget_get_sensitive(w->window.get());
  if (auto c = find_child(window)) return c->enabled;
  return false;
}

void set_ex_style(Handle h, std::uint32_t style) {
  if (auto c = find_child(h)) {
    c->ex_style = style;
    return;
  }
  auto w = find_window(h);
  if (!w) return;
  w->ex_style = style;
  // A window that stops being layered is opaque again.
  if (!(style & kExStyleLayered) && w->alpha != 255) {
    w->alpha = 255;
    gtk_widget_set_opacity(w->window.get(), 1.0);
  }
}

bool set_layered_alpha(Handle window, std::uint8_t alpha) {
  auto w = find_window(window);
  if (!w || !(w->ex_style & kExStyleLayered)) return false;
  w->alpha = alpha;
  gtk_widget_set_opacity(w->window.get(), alpha / 255.0);
  return true;
}

int layered_alpha(Handle window) {
  auto w = find_window(window);
  return w ? w->alpha : -1;
}

void set_round_region(Handle window, int diameter) {
  auto w = find_window(window);
  if (!w) return;
  w->round_diameter = diameter > 0 ? diameter : 0;
  gtk::apply_round_region(*w);
}

}  // namespace platform
