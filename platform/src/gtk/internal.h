// Shared declarations of the GTK/X11 backend: the window objects behind the handles, the
// handle table, and the hooks between the window, child-tree, browser and loop files.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gtk/gobject_ptr.h"
#include "platform/browser.h"
#include "platform/window.h"

namespace platform::gtk {

class WebBrowser;
struct TopLevel;

struct Child : std::enable_shared_from_this<Child> {
  Handle handle = kNoHandle;
  TopLevel* window = nullptr;  // valid while alive
  ChildKind kind = ChildKind::Plain;
  Rect rect;
  bool visible = true;
  bool enabled = true;
  Cursor cursor = Cursor::Arrow;
  std::string tooltip;
  std::uint32_t ex_style = 0;
  ChildListener* listener = nullptr;
  std::unique_ptr<WebBrowser> browser;
  bool alive = true;

  ~Child();
};

// The press being handled, kept so that begin_move_drag can hand it to the window manager.
struct PressInfo {
  bool active = false;
  int button = 0;
  int root_x = 0;
  int root_y = 0;
  std::uint32_t time = 0;
  bool drag_started = false;
};

// Where the last press of the user-interface thread went, whichever window had it, for double
// clicks made the Windows way.
struct LastPress {
  Handle target = kNoHandle;
  int button = 0;
  std::uint32_t time = 0;
  int root_x = 0;
  int root_y = 0;
  bool was_double = false;
  bool valid = false;
};

struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// A page of the window's browser in full screen (web_media.cpp): requested and shown; left by
// the page while the window is still in the full-screen state; going back to its rectangle.
enum class FullscreenPhase { Off, On, Leaving, Restoring };
struct PageFullscreen {
  FullscreenPhase phase = FullscreenPhase::Off;
  Handle child = kNoHandle;     // the browser child whose page it is
  Rect restore;                 // the window's rectangle before it
  int restore_tries = 0;        // moves back to it so far
  gulong state_handler = 0;     // the window's state watch while it lasts
  gulong allocate_handler = 0;  // the view's placement over the whole window while it is on
};

struct TopLevel : std::enable_shared_from_this<TopLevel> {
  Handle handle = kNoHandle;
  GObjectPtr<GtkWidget> window;  // the GtkWindow, destroyed with the TopLevel
  GtkWidget* overlay = nullptr;
  GtkWidget* fixed = nullptr;
  GtkWidget* area = nullptr;
  WindowListener* listener = nullptr;
  Frame frame = Frame::None;
  Handle owner = kNoHandle;
  Colour background = 0;
  std::vector<std::shared_ptr<Child>> children;  // creation order: the first lies on top
  std::uint32_t ex_style = 0;
  int alpha = 255;
  int round_diameter = 0;  // the window region, 0 for none
  FrameExtents extents;

  // The outer rectangle as last configured or requested, and as last reported by the server.
  Rect outer;
  Rect seen_outer;
  bool seen_valid = false;
  guint report_source = 0;  // the idle that reports the settled rectangle
  // Hidden because its owner was minimised; shown again at this rectangle on the restore.
  bool hidden_with_owner = false;
  Rect outer_before_hide;
  bool iconified = false;

  // Input state.
  Handle capture = kNoHandle;  // a child, or the window itself for its background
  Handle hover = kNoHandle;    // a child
  PressInfo press;
  std::uint32_t last_key_time = 0;
  std::uint16_t last_key_code = 0;
  bool last_key_valid = false;
  Cursor shown_cursor = Cursor::Arrow;
  PageFullscreen page_fullscreen;
  bool alive = true;

  ~TopLevel();
  Size client() const {
    return {outer.width - extents.left - extents.right,
            outer.height - extents.top - extents.bottom};
  }
};

// Handle table. Handles are never reused while the process runs.
Handle allocate_handle();
void register_window(const std::shared_ptr<TopLevel>& window);
void register_child(const std::shared_ptr<Child>& child);
void unregister(Handle h);
std::shared_ptr<TopLevel> find_window(Handle h);
std::shared_ptr<Child> find_child(Handle h);
std::vector<std::shared_ptr<TopLevel>> all_windows();

// Child tree (child_tree.cpp).
void build_child_area(TopLevel& window);
void update_child_layout(TopLevel& window);
void disconnect_child_area(TopLevel& window);
// The target under a point of the client area: the topmost visible child, else kNoHandle.
std::shared_ptr<Child> child_at(TopLevel& window, Point p);
// A press went where the child tree does not see it (into a pop-up menu): the next press in a
// window makes no double click.
void forget_last_press();

// Browser (web_browser.cpp).
std::unique_ptr<WebBrowser> make_browser(Child& child);
// Makes the web views of the window's browser children that have none yet: before its first
// show, so that nothing of WebKit is paid for while the window is hidden.
void make_browser_views(TopLevel& window);
void place_browser(Child& child);

// Screen (screen.cpp): the primary monitor in root coordinates, and the shift between root
// coordinates and the program's screen coordinates, whose origin is that monitor's top-left.
Rect primary_monitor_rect();
Point to_root(Point screen);
Point from_root(Point root);
inline Rect rect_to_root(Rect screen) {
  const Point p = to_root({screen.x, screen.y});
  return {p.x, p.y, screen.width, screen.height};
}
inline Rect rect_from_root(Rect root) {
  const Point p = from_root({root.x, root.y});
  return {p.x, p.y, root.width, root.height};
}

// Message box (message_box.cpp): brings the newest open box forward with the keyboard; false
// when no box is open.
bool present_open_box();

// Fonts (fonts.cpp): the program's face names mapped onto installed fonts.
void install_font_aliases();

// Event loop (event_loop.cpp).
bool toolkit_ready();
// A modal loop, as a system dialog runs one: events and posted messages are dispatched (a quit
// request stays queued) until `done` is set.
void run_modal_loop(const bool& done);

}  // namespace platform::gtk
