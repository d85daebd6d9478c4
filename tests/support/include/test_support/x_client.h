#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Xlib's own types, named without its header: that header's macros (None, Status, Bool)
// would otherwise reach every test that includes this one.
struct _XDisplay;

namespace tavrin::test {

using XWindow = unsigned long;  // Xlib's Window, an XID
using XAtom = unsigned long;
using XKeySym = unsigned long;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// For the messages of failed checks: "(x, y, width x height)".
std::ostream& operator<<(std::ostream& out, const Rect& r);

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A rectangle of the screen as one read showed it, so that checks of several of its points
// see one frame.
struct ScreenPixels {
  Rect area;
  std::vector<Rgb> colors;      // row by row, top row first
  Rgb at(int x, int y) const {  // in root coordinates, inside area
    return colors[static_cast<std::size_t>((y - area.y) * area.width + (x - area.x))];
  }
};

// Which windows a search accepts.
enum class Visibility { Any, Viewable };
// Geometry of the client area alone, or with the frame the window manager put around it.
enum class Frame { Excluded, Included };
enum class ShapeKind { Bounding, Input };

// Modifier keys held around a key press or a click.
enum Modifier : unsigned {
  kNoModifier = 0,
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,
};

// An Xlib connection to a display, with what end-to-end tests look at (windows, their
// properties, geometry, shapes, screen pixels) and the input they make (XTEST). Reads of a
// window that has gone away give "nothing" rather than ending the process, as Xlib's default
// error handler would.
class XClient {
 public:
  // Throws std::runtime_error when the display cannot be opened.
  explicit XClient(const std::string& display_name);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  ::_XDisplay* display() const { return display_; }
  XWindow root() const;
  int screen() const;
  Rect screen_size() const;  // x, y are 0
  int depth() const;
  XAtom atom(const std::string& name) const;
  std::string atom_name(XAtom atom) const;

  // Top-level windows: the client windows (the ones carrying WM_STATE, looked for inside
  // the window manager's frames) and override-redirect windows such as menus.
  std::vector<XWindow> top_level_windows() const;
  std::vector<XWindow> windows_titled(std::string_view title, Visibility visibility) const;
  std::vector<XWindow> windows_of_pid(pid_t pid, Visibility visibility) const;
  std::optional<XWindow> wait_for_window_titled(std::string_view title,
                                                std::chrono::milliseconds timeout,
                                                Visibility visibility = Visibility::Viewable);
  std::optional<XWindow> wait_for_window_of_pid(pid_t pid, std::chrono::milliseconds timeout,
                                                Visibility visibility = Visibility::Viewable);

  // Geometry in root coordinates; nothing if the window is gone. With Frame::Included the
  // _NET_FRAME_EXTENTS of the window, when it has them, are added.
  std::optional<Rect> geometry(XWindow window, Frame frame = Frame::Excluded) const;
  bool is_mapped(XWindow window) const;    // map state is not IsUnmapped
  bool is_viewable(XWindow window) const;  // mapped, and all its ancestors too

  // Properties. A 32-bit property (CARDINAL, WINDOW, ATOM) as its items; nothing if absent.
  std::optional<std::vector<unsigned long>> window_property(XWindow window,
                                                            const std::string& name) const;
  std::optional<std::string> text_property(XWindow window, const std::string& name) const;
  std::optional<std::string> title(XWindow window) const;  // _NET_WM_NAME, else WM_NAME
  // _NET_WM_WINDOW_OPACITY (0 .. 0xffffffff); nothing when absent, which means opaque.
  std::optional<std::uint32_t> opacity(XWindow window) const;
  std::vector<std::string> net_wm_state(XWindow window) const;  // atom names
  std::optional<XWindow> transient_for(XWindow window) const;
  std::optional<pid_t> pid_of(XWindow window) const;  // _NET_WM_PID

  // The window's shape as rectangles relative to its origin. An unshaped window gives its
  // own rectangle.
  std::vector<Rect> shape_rectangles(XWindow window, ShapeKind kind = ShapeKind::Bounding) const;

  // What the screen shows at a point of the root window (composited output included).
  Rgb pixel_at(int x, int y) const;
  ScreenPixels pixels_in(const Rect& area) const;

  // The keyboard focus: whether it lies in a top-level window (on it or inside it), and giving
  // it to a window as a client without a window manager does.
  bool has_focus(XWindow top_level) const;
  void set_focus(XWindow window);

  // XTEST input; every call flushes, so the server has the events when it returns.
  void move_pointer(int x, int y);
  void button_press(unsigned button, unsigned modifiers = kNoModifier);
  void button_release(unsigned button, unsigned modifiers = kNoModifier);
  void click(int x, int y, unsigned button = 1, unsigned modifiers = kNoModifier);
  // Throws std::invalid_argument for a keysym that no key of the keyboard map makes.
  void key_press(XKeySym keysym, unsigned modifiers = kNoModifier);
  void key_release(XKeySym keysym, unsigned modifiers = kNoModifier);
  void key_tap(XKeySym keysym, unsigned modifiers = kNoModifier);

  void flush() const;
  void sync() const;  // a round trip: earlier requests have been handled

  // Whether another client holds the pointer grabbed (a window manager's move, an open menu).
  // Finds out by grabbing it for a moment.
  bool pointer_grabbed_elsewhere();

 private:
  void press_modifiers(unsigned modifiers, bool press);
  unsigned keycode_for(XKeySym keysym, bool* needs_shift) const;
  XWindow client_window(XWindow frame) const;

  ::_XDisplay* display_ = nullptr;
};

// Counts the changes of one property of a window from its construction on, through a
// connection of its own: a change that another change follows at once is counted too, where a
// read of the property would see only the last value.
class PropertyChanges {
 public:
  // Throws std::runtime_error when the display cannot be opened.
  PropertyChanges(const std::string& display_name, XWindow window, const std::string& property);
  ~PropertyChanges();
  PropertyChanges(const PropertyChanges&) = delete;
  PropertyChanges& operator=(const PropertyChanges&) = delete;

  int count();  // the changes whose notices have arrived so far

 private:
  ::_XDisplay* display_ = nullptr;
  XWindow window_ = 0;
  XAtom property_ = 0;
  int count_ = 0;
};

}  // namespace tavrin::test
