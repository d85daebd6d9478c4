// The page's media: the website policies of the view, and the page's full screen.
//
// A page's full-screen request is left to WebKit, which makes the top-level window full
// screen; here the window's drawing area (strip, buttons, cover) is taken away and the view
// given the whole window, and the window's moves and size changes are kept from the program
// meanwhile, so that its frame rules (layout, bottom margin) never act on the full-screen
// rectangle. When the page leaves, the view goes back to its child's rectangle and the window
// to the rectangle it had, and the program hears of nothing.
#include "gtk/web_media.h"

#include "gtk/web_browser.h"

namespace platform::gtk {
namespace {

constexpr int kRestoreTries = 4;

std::shared_ptr<TopLevel> window_of(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  for (auto& w : all_windows())
    if (w->alive && w->window.get() == top) return w;
  return nullptr;
}

Child* child_of(TopLevel& w, WebKitWebView* view) {
  for (auto& c : w.children)
    if (c->alive && c->browser && c->browser->widget() == GTK_WIDGET(view)) return c.get();
  return nullptr;
}

// In full screen the view takes the whole of the window's area. It is allocated so after the
// fixed container has placed it, rather than asked to be larger: a larger request would
// become the window's minimum size, which the window manager keeps when it gives the window
// back its rectangle.
void on_fixed_allocated(GtkWidget* fixed, GdkRectangle* allocation, gpointer handle) {
  auto child = find_child(GPOINTER_TO_UINT(handle));
  if (!child || !child->browser || !page_places_view(*child)) return;
  GtkWidget* view = child->browser->widget();
  if (gtk_widget_get_parent(view) != fixed) return;
  GtkAllocation all = *allocation;
  gtk_widget_size_allocate(view, &all);
}

// The window goes back to its rectangle once it is out of the full-screen state (see
// page_holds_geometry).
void restore_window(TopLevel& w) {
  w.page_fullscreen.phase = FullscreenPhase::Restoring;
  w.page_fullscreen.restore_tries = 1;
  set_window_rect(w.handle, w.page_fullscreen.restore);
}

bool window_is_fullscreen(TopLevel& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window.get());
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// The window leaves the full-screen state after the page has left full screen.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer handle) {
  auto w = find_window(GPOINTER_TO_UINT(handle));
  if (!w || !(e->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)) return FALSE;
  if ((e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0) return FALSE;
  if (w->page_fullscreen.phase == FullscreenPhase::Leaving) restore_window(*w);
  return FALSE;
}

gboolean on_enter_fullscreen(WebKitWebView* view, gpointer) {
  auto w = window_of(view);
  Child* child = w ? child_of(*w, view) : nullptr;
  if (!child) return TRUE;  // no window of ours to fill: the request is refused
  auto& state = w->page_fullscreen;
  if (state.phase == FullscreenPhase::Off) {
    state.restore = w->outer;
    state.state_handler =
        g_signal_connect(w->window.get(), "window-state-event", G_CALLBACK(on_window_state),
                         GUINT_TO_POINTER(w->handle));
  }
  if (state.allocate_handler == 0) {
    state.allocate_handler = g_signal_connect_after(
        w->fixed, "size-allocate", G_CALLBACK(on_fixed_allocated), GUINT_TO_POINTER(child->handle));
  }
  state.phase = FullscreenPhase::On;
  state.child = child->handle;
  gtk_widget_hide(w->area);
  gtk_fixed_move(GTK_FIXED(w->fixed), GTK_WIDGET(view), 0, 0);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_queue_resize(w->fixed);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return FALSE;  // WebKit goes on and makes the window full screen
}

gboolean on_leave_fullscreen(WebKitWebView* view, gpointer) {
  auto w = window_of(view);
  if (!w || w->page_fullscreen.phase != FullscreenPhase::On) return FALSE;
  auto& state = w->page_fullscreen;
  state.phase = FullscreenPhase::Leaving;
  if (state.allocate_handler != 0) g_signal_handler_disconnect(w->fixed, state.allocate_handler);
  state.allocate_handler = 0;
  if (Child* child = child_of(*w, view)) place_browser(*child);
  gtk_widget_queue_resize(w->fixed);
  gtk_widget_show(w->area);
  update_child_layout(*w);
  // Out of the full-screen state already (the window manager took it out, and WebKit follows).
  if (!window_is_fullscreen(*w)) restore_window(*w);
  return FALSE;  // WebKit goes on and takes the window out of full screen
}

}  // namespace

WebKitWebView* new_media_web_view(WebKitWebContext* context) {
  auto policies = GObjectPtr<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "website-policies", policies.get(), nullptr));
  follow_page_fullscreen(view);
  return view;
}

void follow_page_fullscreen(WebKitWebView* view) {
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), nullptr);
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), nullptr);
}

bool page_holds_geometry(TopLevel& w) {
  auto& state = w.page_fullscreen;
  if (state.phase != FullscreenPhase::Restoring) return state.phase != FullscreenPhase::Off;
  // The window manager restores a rectangle of its own as well, which may come after ours: the
  // window is moved back again until it is at its rectangle, a few times at most. What the
  // program last heard of is that rectangle, so only a window that ends up elsewhere is
  // reported as moved.
  if (w.outer != state.restore && state.restore_tries < kRestoreTries) {
    ++state.restore_tries;
    set_window_rect(w.handle, state.restore);
    return true;
  }
  state.phase = FullscreenPhase::Off;
  if (state.state_handler != 0) g_signal_handler_disconnect(w.window.get(), state.state_handler);
  state.state_handler = 0;
  return false;
}

bool page_places_view(const Child& child) {
  return child.window != nullptr && child.window->page_fullscreen.phase == FullscreenPhase::On &&
         child.window->page_fullscreen.child == child.handle;
}

bool page_takes_escape(TopLevel& w) {
  if (w.page_fullscreen.phase != FullscreenPhase::On) return false;
  auto child = find_child(w.page_fullscreen.child);
  if (!child || !child->browser) return false;
  GtkWidget* view = child->browser->widget();
  if (!gtk_widget_has_focus(view)) gtk_widget_grab_focus(view);
  return true;
}

}  // namespace platform::gtk
