// The child-window tree of a top-level window: one GtkDrawingArea over the window's GtkFixed
// paints the plain children bottom to top, routes the mouse to the topmost child at the point
// (with capture, hover, cursors, tooltips and Windows-style double clicks), and leaves the
// uncovered parts of visible browser children to their web views.
//
// Sections: drawing and shapes; mouse; the public child functions.
#include <cstdlib>

#include "gtk/internal.h"
#include "gtk/painter_cairo.h"
#include "gtk/web_browser.h"

namespace platform::gtk {
namespace {

void set_source(cairo_t* cr, Colour c) {
  cairo_set_source_rgb(cr, red(c) / 255.0, green(c) / 255.0, blue(c) / 255.0);
}

cairo_rectangle_int_t to_cairo(Rect r) { return {r.x, r.y, r.width, r.height}; }

// A child's rectangle may have a zero or negative width or height, which counts as empty. Callers
// test this before they hand the rectangle to cairo.
bool has_area(const Rect& r) { return r.width > 0 && r.height > 0; }

// The parts of visible browser children that no visible child stacked above covers.
RegionPtr browser_holes(const TopLevel& w) {
  // Built anew from the current children on each call, so painting and the input shape follow the
  // same rule. An empty region means that no page shows.
  RegionPtr holes(cairo_region_create());
  for (std::size_t i = 0; i < w.children.size(); ++i) {
    const Child& c = *w.children[i];
    if (c.kind != ChildKind::Browser || !c.visible || !has_area(c.rect)) continue;
    auto r = to_cairo(c.rect);
    RegionPtr shown(cairo_region_create_rectangle(&r));
    // For example, a browser 200 wide with a plain child above it over its right 50 pixels keeps a
    // hole 150 wide.
    for (std::size_t j = 0; j < i; ++j) {  // children created earlier lie above
      const Child& above = *w.children[j];
      if (!above.visible || !has_area(above.rect)) continue;
      auto a = to_cairo(above.rect);
      cairo_region_subtract_rectangle(shown.get(), &a);
    }
    // Where one browser covers another, the overlap is cut from the lower one but added by the
    // upper one's own pass, so it stays a hole.
    cairo_region_union(holes.get(), shown.get());
  }
  return holes;
}

gboolean on_draw(GtkWidget* area, cairo_t* cr, gpointer data) {
  auto* w = static_cast<TopLevel*>(data);
  // A listener may destroy the window during the calls below. This reference keeps the TopLevel in
  // memory so that its alive flag can still be read afterwards.
  auto keep = w->shared_from_this();
  int width = gtk_widget_get_allocated_width(area);
  int height = gtk_widget_get_allocated_height(area);
  cairo_rectangle_int_t all = {0, 0, width, height};
  RegionPtr paint(cairo_region_create_rectangle(&all));
  RegionPtr holes = browser_holes(*w);
  cairo_region_subtract(paint.get(), holes.get());
  // Paint nothing at all over the holes: a cleared pixel would show black, not the page.
  gdk_cairo_region(cr, paint.get());
  cairo_clip(cr);
  set_source(cr, w->background);
  cairo_paint(cr);

  int depth = gdk_visual_get_depth(gtk_widget_get_visual(area));
  // Copies: a listener may change the tree while painting.
  auto children = w->children;
  // Index 0 is the topmost child, so the walk runs backwards and paints it last.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    Child& c = **it;
    // The copied list can still hold a child that an earlier paint call destroyed, hence the alive
    // test. A child created during painting is not in the copy and waits for a later draw.
    if (!c.alive || c.kind != ChildKind::Plain || !c.visible || !has_area(c.rect)) continue;
    cairo_save(cr);
    cairo_rectangle(cr, c.rect.x, c.rect.y, c.rect.width, c.rect.height);
    // This clip intersects the one set above, so a plain child lying under a browser cannot draw
    // into the hole. The translation then puts the child's top-left at (0, 0), as Painter
    // promises.
    cairo_clip(cr);
    cairo_translate(cr, c.rect.x, c.rect.y);
    CairoPainter painter(cr, depth);
    c.listener->paint(painter, {c.rect.width, c.rect.height});
    cairo_restore(cr);
    // Tested after the restore, so the cairo state is balanced even when the loop stops early.
    if (!w->alive) break;
  }
  return TRUE;
}

unsigned modifiers_of(guint state) {
  unsigned m = 0;
  if (state & GDK_CONTROL_MASK) m |= kModCtrl;
  if (state & GDK_SHIFT_MASK) m |= kModShift;
  if (state & GDK_MOD1_MASK) m |= kModAlt;
  return m;
}

// Returns false and leaves *out unset for buttons other than 1 to 3; the press and release
// handlers then let GTK go on with the event.
bool button_of(guint button, MouseButton* out) {
  switch (button) {
    case 1:
      *out = MouseButton::Left;
      return true;
    case 2:
      *out = MouseButton::Middle;
      return true;
    case 3:
      *out = MouseButton::Right;
      return true;
    default:
      return false;
  }
}

// Delivers to a child (target != window) or to the window's background.
Disposition deliver(TopLevel& w, Handle target, MouseEvent event, Point client) {
  // With the child at (40, 30), a client point of (50, 35) is delivered as (10, 5). During capture
  // the pointer may lie outside the child, so the position can be negative or beyond its size.
  if (auto c = find_child(target); c && c->window == &w) {
    event.position = {client.x - c->rect.x, client.y - c->rect.y};
    return c->listener->mouse(event);
  }
  event.position = client;
  return w.listener->mouse(event);
}

void set_hover(TopLevel& w, Handle target) {
  if (w.hover == target) return;
  Handle old = w.hover;
  // Stored before the callbacks, so a nested call for the same target returns at once instead of
  // reporting the change twice.
  w.hover = target;
  if (auto c = find_child(old)) c->listener->hover_changed(false);
  if (!w.alive) return;
  // Looked up only now, because the callback above may have destroyed the new target as well.
  if (auto c = find_child(target)) c->listener->hover_changed(true);
}

void show_cursor_for(TopLevel& w, Handle target) {
  Cursor wanted = Cursor::Arrow;
  if (auto c = find_child(target)) wanted = c->cursor;
  if (wanted == w.shown_cursor) return;
  GdkWindow* gdk = gtk_widget_get_window(w.area);
  if (gdk == nullptr) return;
  // Recorded only once there is a GdkWindow to set it on; otherwise the early return above would
  // later skip a cursor that was never shown.
  w.shown_cursor = wanted;
  if (wanted == Cursor::Hand) {
    GObjectPtr<GdkCursor> cursor = GObjectPtr<GdkCursor>::adopt(
        gdk_cursor_new_from_name(gdk_window_get_display(gdk), "pointer"));
    gdk_window_set_cursor(gdk, cursor.get());
  } else {
    gdk_window_set_cursor(gdk, nullptr);
  }
}

// The background is named by the window's own handle, which deliver passes to the window listener.
// Hover uses kNoHandle for it instead.
Handle target_at(TopLevel& w, Point p) {
  auto c = child_at(w, p);
  return c ? c->handle : w.handle;
}

// One record for all windows, as the system keeps it: a press on another window in between
// makes the next press no double click.
LastPress& last_press() {
  static LastPress last;
  return last;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* w = static_cast<TopLevel*>(data);
  // GTK's own double and triple press events: double clicks are counted below instead.
  if (e->type != GDK_BUTTON_PRESS) return TRUE;
  MouseButton button;
  if (!button_of(e->button, &button)) return FALSE;
  auto keep = w->shared_from_this();
  Point client{static_cast<int>(e->x), static_cast<int>(e->y)};
  Handle target = target_at(*w, client);

  GtkSettings* settings = gtk_widget_get_settings(w->area);
  // These values stand if the settings cannot be read. The distance applies to each axis
  // separately, in root coordinates.
  gint double_time = 400;
  gint double_distance = 5;
  g_object_get(settings, "gtk-double-click-time", &double_time, "gtk-double-click-distance",
               &double_distance, nullptr);
  int root_x = static_cast<int>(e->x_root);
  int root_y = static_cast<int>(e->y_root);
  LastPress& last = last_press();
  // A press that completed a double click cannot begin another. With a limit of 400 ms, presses at
  // 1000, 1200 and 1350 ms on one spot give Press, DoubleClick, Press.
  bool is_double = last.valid && !last.was_double && last.target == target &&
                   last.button == static_cast<int>(e->button) &&
                   e->time - last.time <= static_cast<guint32>(double_time) &&
                   std::abs(root_x - last.root_x) <= double_distance &&
                   std::abs(root_y - last.root_y) <= double_distance;
  // Stored before delivery, so a listener that leads to forget_last_press clears this press too.
  last = {target, static_cast<int>(e->button), e->time, root_x, root_y, is_double, true};

  // Moves and the release go to this target until the capture is cleared, wherever the pointer is.
  // It may be the window's own handle.
  w->capture = target;
  // The press is active only while the listener handles it; begin_move_drag relies on that and
  // takes the button, position and time from here.
  w->press = {true, static_cast<int>(e->button), root_x, root_y, e->time, false};
  MouseEvent event;
  event.action = is_double ? MouseAction::DoubleClick : MouseAction::Press;
  event.button = button;
  event.screen = from_root({root_x, root_y});
  event.modifiers = modifiers_of(e->state);
  Disposition d = deliver(*w, target, event, client);
  if (!w->alive) return TRUE;
  // A press that started a move drag never gets its release.
  if (w->press.drag_started) w->capture = kNoHandle;
  w->press.active = false;
  return d == Disposition::Consume;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* w = static_cast<TopLevel*>(data);
  MouseButton button;
  if (!button_of(e->button, &button)) return FALSE;
  auto keep = w->shared_from_this();
  Point client{static_cast<int>(e->x), static_cast<int>(e->y)};
  Handle target = w->capture != kNoHandle ? w->capture : target_at(*w, client);
  // Cleared before delivery, so events handled in a nested loop of the listener are not sent to
  // the old target.
  w->capture = kNoHandle;
  // A captured child may have been destroyed since the press. Its release is swallowed rather than
  // given to whatever now lies at the point.
  if (!is_window(target)) return TRUE;
  MouseEvent event;
  event.action = MouseAction::Release;
  event.button = button;
  event.screen = from_root({static_cast<int>(e->x_root), static_cast<int>(e->y_root)});
  event.modifiers = modifiers_of(e->state);
  return deliver(*w, target, event, client) == Disposition::Consume;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer data) {
  auto* w = static_cast<TopLevel*>(data);
  auto keep = w->shared_from_this();
  Point client{static_cast<int>(e->x), static_cast<int>(e->y)};
  auto under = child_at(*w, client);
  Handle under_handle = under ? under->handle : kNoHandle;
  // Hover and cursor follow the child really under the pointer, even while another child holds the
  // capture and receives the move itself.
  set_hover(*w, under_handle);
  if (!w->alive) return TRUE;
  show_cursor_for(*w, under_handle);
  Handle target = w->capture != kNoHandle ? w->capture : target_at(*w, client);
  if (!is_window(target)) return TRUE;
  MouseEvent event;
  event.action = MouseAction::Move;
  event.screen = from_root({static_cast<int>(e->x_root), static_cast<int>(e->y_root)});
  event.modifiers = modifiers_of(e->state);
  Disposition d = deliver(*w, target, event, client);
  // The area asks for motion hints, so GDK is told here that this move is handled and the next may
  // come. A slow listener thus does not face a backlog of old positions.
  gdk_event_request_motions(e);
  return d == Disposition::Consume;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* e, gpointer data) {
  auto* w = static_cast<TopLevel*>(data);
  // Crossings into the drawing area's own children, or caused by grabs, are no leave.
  if (e->detail == GDK_NOTIFY_INFERIOR || e->mode != GDK_CROSSING_NORMAL) return FALSE;
  auto keep = w->shared_from_this();
  set_hover(*w, kNoHandle);
  return FALSE;
}

gboolean on_query_tooltip(GtkWidget*, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip,
                          gpointer data) {
  // A tooltip asked for from the keyboard has no pointer position to look up a child with.
  if (keyboard) return FALSE;
  auto* w = static_cast<TopLevel*>(data);
  auto c = child_at(*w, {x, y});
  if (!c || c->tooltip.empty()) return FALSE;
  gtk_tooltip_set_text(tooltip, c->tooltip.c_str());
  // Ties the tip to the child's rectangle, so that GTK asks again when the pointer leaves it for a
  // neighbour with another text.
  auto area = to_cairo(c->rect);
  gtk_tooltip_set_tip_area(tooltip, &area);
  return TRUE;
}

}  // namespace

// The list runs from top to bottom, so the first hit is the topmost child, browsers included.
// Right and bottom edges are outside, and an empty rectangle never matches.
std::shared_ptr<Child> child_at(TopLevel& w, Point p) {
  for (auto& c : w.children) {
    if (c->visible && c->rect.contains(p)) return c;
  }
  return nullptr;
}

void build_child_area(TopLevel& w) {
  w.overlay = gtk_overlay_new();
  w.fixed = gtk_fixed_new();
  w.area = gtk_drawing_area_new();
  gtk_widget_set_halign(w.area, GTK_ALIGN_FILL);
  gtk_widget_set_valign(w.area, GTK_ALIGN_FILL);
  gtk_widget_add_events(w.area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_POINTER_MOTION_MASK | GDK_POINTER_MOTION_HINT_MASK |
                                    GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  gtk_widget_set_has_tooltip(w.area, TRUE);
  // The handlers get a plain pointer to w, which holds no reference. disconnect_child_area must
  // therefore run before w is freed.
  g_signal_connect(w.area, "draw", G_CALLBACK(on_draw), &w);
  g_signal_connect(w.area, "button-press-event", G_CALLBACK(on_button_press), &w);
  g_signal_connect(w.area, "button-release-event", G_CALLBACK(on_button_release), &w);
  g_signal_connect(w.area, "motion-notify-event", G_CALLBACK(on_motion), &w);
  g_signal_connect(w.area, "leave-notify-event", G_CALLBACK(on_leave), &w);
  g_signal_connect(w.area, "query-tooltip", G_CALLBACK(on_query_tooltip), &w);
  gtk_container_add(GTK_CONTAINER(w.overlay), w.fixed);
  gtk_overlay_add_overlay(GTK_OVERLAY(w.overlay), w.area);
  // The drawing area's input shape decides where it takes the mouse; elsewhere the overlay
  // passes the events on to the web view below.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(w.overlay), w.area, TRUE);
  gtk_widget_show(w.fixed);
  gtk_widget_show(w.area);
  gtk_widget_show(w.overlay);
}

// Must run after any change to a child's rectangle, visibility or place in the stack: the input
// shape is stored in the widget and not worked out for each event.
void update_child_layout(TopLevel& w) {
  RegionPtr holes = browser_holes(w);
  if (cairo_region_is_empty(holes.get())) {
    // A null region removes the shape, so the drawing area takes the mouse over its whole surface
    // again.
    gtk_widget_input_shape_combine_region(w.area, nullptr);
  } else {
    // Everything the window could ever be, minus the holes.
    cairo_rectangle_int_t all = {0, 0, 1 << 15, 1 << 15};
    // The oversized square spares a new shape when the window merely grows.
    RegionPtr input(cairo_region_create_rectangle(&all));
    cairo_region_subtract(input.get(), holes.get());
    gtk_widget_input_shape_combine_region(w.area, input.get());
  }
  gtk_widget_queue_draw(w.area);
}

// Finds the handlers by their data pointer, so w must be the same object that build_child_area was
// given, with its area still existing.
void disconnect_child_area(TopLevel& w) { g_signal_handlers_disconnect_by_data(w.area, &w); }

void forget_last_press() { last_press().valid = false; }

}  // namespace platform::gtk

namespace platform {

Handle create_child(Handle window, const ChildSpec& params, ChildListener& listener) {
  auto w = gtk::find_window(window);
  if (!w) return kNoHandle;
  auto c = std::make_shared<gtk::Child>();
  c->handle = gtk::allocate_handle();
  // A plain back pointer: the window owns its children through shared pointers, and an owning
  // pointer back would keep both alive for good.
  c->window = w.get();
  c->kind = params.kind;
  c->rect = params.rect;
  c->visible = params.visible;
  c->cursor = params.cursor;
  c->tooltip = params.tooltip;
  c->listener = &listener;
  // Appending puts the child at the bottom of the stack.
  w->children.push_back(c);
  gtk::register_child(c);
  if (params.kind == ChildKind::Browser) {
    c->browser = gtk::make_browser(*c);
    gtk::place_browser(*c);
  }
  // Runs last, when the new child is in the list and can open a hole or cover part of one.
  gtk::update_child_layout(*w);
  return c->handle;
}

void invalidate(Handle h) {
  if (auto w = gtk::find_window(h)) {
    gtk_widget_queue_draw(w->area);
  } else if (auto c = gtk::find_child(h)) {
    // For a child only its rectangle is queued; on_draw still walks the whole tree, so overlapping
    // children are redrawn in the right order.
    if (gtk::has_area(c->rect)) {
      gtk_widget_queue_draw_area(c->window->area, c->rect.x, c->rect.y, c->rect.width,
                                 c->rect.height);
    }
  }
}

void set_cursor(Handle child, Cursor cursor) {
  auto c = gtk::find_child(child);
  if (!c) return;
  c->cursor = cursor;
  // Otherwise the new cursor is picked up when the pointer next moves onto the child.
  if (c->window->hover == child) gtk::show_cursor_for(*c->window, child);
}

void set_tooltip(Handle child, const std::string& text) {
  auto c = gtk::find_child(child);
  if (!c) return;
  c->tooltip = text;
  // Makes GTK ask again, so a tip already on screen takes the new text.
  gtk_widget_trigger_tooltip_query(c->window->area);
}

void begin_move_drag(Handle window) {
  auto w = gtk::find_window(window);
  if (!w || !w->press.active || w->press.button != 1) return;
  // on_button_press reads this after delivery and drops the capture, since the window manager
  // takes over the pointer.
  w->press.drag_started = true;
  gtk_window_begin_move_drag(GTK_WINDOW(w->window.get()), w->press.button, w->press.root_x,
                             w->press.root_y, w->press.time);
}

}  // namespace platform
