// System windows: top-level windows and the child-window tree of units inside them.
//
// A top-level window owns a tree of child windows, one per unit. Children are stacked in the
// order they are created: the first child created lies on top. The platform paints the
// children bottom to top, hit-tests presses topmost first, gives a pressed child the capture
// until the button is released, and tracks hover, cursors and tooltips. Where a visible browser
// child is not covered by a visible child above it, the page shows and takes the input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/painter.h"

namespace platform {

enum class Disposition { Pass, Consume };

enum class MouseButton { Left, Middle, Right };
enum class MouseAction { Press, Release, DoubleClick, Move };

struct MouseEvent {
  MouseAction action = MouseAction::Move;
  MouseButton button = MouseButton::Left;  // meaningless for Move
  Point position;                          // client coordinates of the target
  Point screen;                            // screen coordinates
  unsigned modifiers = 0;                  // kModCtrl | kModShift | kModAlt
};

enum class Key { Escape, Enter, Other };

// Messages posted to a window's queue and dispatched by the pump or the message loop.
struct Message {
  enum class Kind { Close, Command };
  Kind kind = Kind::Close;
  int param = 0;  // Command: the command id
};

// What the platform tells the owner of a top-level window. All calls come on the UI thread.
class WindowListener {
 public:
  virtual ~WindowListener() = default;
  // The window manager's close request (Alt+F4, another program's close, ...).
  virtual void close_requested() {}
  // After the window moved or changed its size on the screen, minimising and restoring included.
  virtual void moved() {}
  virtual void resized() {}
  // Key presses aimed at the window or anything inside it, the web page included, before the
  // focus widget or the page sees them. Called once per physical press.
  virtual Disposition key_press(Key, unsigned /*modifiers*/) { return Disposition::Pass; }
  // Mouse events on the window's own background (no child at the point).
  virtual Disposition mouse(const MouseEvent&) { return Disposition::Pass; }
  virtual void message(const Message&) {}
  // The system window is gone (destroy_window or the process's end of the display).
  virtual void destroyed() {}
};

// What the platform tells the owner of a child window.
class ChildListener {
 public:
  virtual ~ChildListener() = default;
  virtual void paint(Painter&, Size /*client*/) {}
  // Before the event is delivered; Consume swallows it. Presses that start a move drag are
  // decided here too (begin_move_drag).
  virtual Disposition mouse(const MouseEvent&) { return Disposition::Pass; }
  virtual void hover_changed(bool /*inside*/) {}
};

enum class Frame {
  None,   // no caption, no border
  Fixed,  // caption with a close box only, fixed size
};

enum class Cursor { Arrow, Hand };

struct WindowSpec {
  Frame frame = Frame::None;
  std::string title;
  Rect outer;  // screen coordinates, frame included
  bool topmost = false;
  bool skip_taskbar = false;
  Handle owner = kNoHandle;  // a top-level window that owns this one
  Colour background = 0;
  std::vector<std::shared_ptr<Image>> icons;
};

enum class ChildKind { Plain, Browser };

struct ChildSpec {
  ChildKind kind = ChildKind::Plain;
  Rect rect;  // client coordinates of the top-level
  bool visible = true;
  Cursor cursor = Cursor::Arrow;
  std::string tooltip;  // empty: none
};

// Creates a hidden top-level window. The listener must outlive the window.
Handle create_window(const WindowSpec& spec, WindowListener& listener);
// Appends a child below the children created before it.
Handle create_child(Handle window, const ChildSpec& spec, ChildListener& listener);
// Destroys a top-level window with its children at once; its listener's destroyed() runs.
void destroy_window(Handle window);
bool is_window(Handle h);
std::vector<Handle> top_level_windows();

// Outer rectangle: screen coordinates for a top-level (frame included), client coordinates of
// the parent for a child. Screen coordinates put the primary monitor's top-left at (0, 0), so
// other monitors may lie at negative ones.
Rect window_rect(Handle h);
Size client_size(Handle h);
// Moves and sizes as window_rect reports; repaints. Sizes are not clamped (a negative width or
// height of a child makes it empty).
void set_window_rect(Handle h, Rect r);

enum class ShowCommand {
  Hide,
  Show,            // show and activate
  ShowNoActivate,  // show without activating
  Minimise,
  Restore,  // from minimised (or maximised) to normal, shown
};
void show_window(Handle h, ShowCommand command);
bool is_visible(Handle h);
bool is_minimised(Handle h);
void activate(Handle window);
void set_enabled(Handle window, bool enabled);
bool is_enabled(Handle window);

void invalidate(Handle h);
void set_cursor(Handle child, Cursor cursor);
void set_tooltip(Handle child, const std::string& text);
// While a press of the left button is being handled: move the window as a caption press would.
void begin_move_drag(Handle window);

// Extended style bits stored with the window; kExStyleLayered makes alpha calls work.
inline constexpr std::uint32_t kExStyleLayered = 0x80000;
std::uint32_t ex_style(Handle h);
void set_ex_style(Handle h, std::uint32_t style);
// Constant alpha of a layered top-level window; false when the window is not layered or no
// top-level window.
bool set_layered_alpha(Handle window, std::uint8_t alpha);
// The alpha last set, 255 for a window never made transparent; -1 for no window.
int layered_alpha(Handle window);
// A rounded-rectangle region over the whole outer rectangle with a corner ellipse of
// diameter x diameter; 0 removes the region.
void set_round_region(Handle window, int diameter);

// The 3-D face colour of the attached skin (the engine defines it as the style colour
// "tv_button_face"); the toolkit's neutral grey while no skin is attached.
Colour system_button_face();

// The size of the primary monitor (monitor 0 when none is primary), whose top-left is the
// origin of screen coordinates.
Size primary_screen_size();
Point cursor_position();  // screen coordinates

}  // namespace platform
