/*
 * Looks at and drives an X display from outside the program under test. Queries go through Xlib
 * under an ErrorTrap where a window may vanish at any moment, so a failed request becomes an empty
 * result instead of ending the process. Searches start from the root's children, step through
 * window manager frames to the client windows, and then match on properties. Input is faked
 * through XTEST, so it reaches programs as if it came from real devices. PropertyChanges counts
 * changes of one property on a connection of its own.
 */
#include "test_support/x_client.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <memory>
#include <stdexcept>

#include "test_support/wait_until.h"
#include "x_error_trap.h"

namespace tavrin::test {
namespace {

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// XDestroyImage releases the pixel data along with the structure, which a plain XFree would not.
struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// A property as Xlib returns it. items counts units of format bits, not bytes, and data is owned
// memory that Xlib allocated.
struct RawProperty {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  XPtr<unsigned char> data;
};

// Gives nullopt both for a window that is gone and for a property that is not set; the latter is
// no X error and shows only as type None. A property that exists but is empty still gives a
// result, with items at 0. The length limit counts 32-bit units, so 1 << 20 reads up to 4 MiB.
std::optional<RawProperty> read_property(Display* display, Window window, Atom property) {
  ErrorTrap trap(display);
  RawProperty result;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(display, window, property, 0, 1 << 20, False, AnyPropertyType,
                         &result.type, &result.format, &result.items, &remaining, &data);
  // Ownership is taken before the checks, so the early return frees the data too.
  result.data.reset(data);
  if (trap.failed() || status != Success || result.type == None) return std::nullopt;
  return result;
}

// A zero status or a trapped error both mean that the window could not be read, usually because it
// has been destroyed.
std::optional<XWindowAttributes> attributes(Display* display, Window window) {
  ErrorTrap trap(display);
  XWindowAttributes result{};
  const Status ok = XGetWindowAttributes(display, window, &result);
  if (trap.failed() || ok == 0) return std::nullopt;
  return result;
}

Rect to_rect(const XRectangle& r) { return {r.x, r.y, r.width, r.height}; }

// Scales one colour channel of a pixel to 0..255, whatever the width of its mask. With mask 0xf800
// the shift is 11 and max is 31, so a raw 31 gives 255 and a raw 16 gives 16 * 255 / 31 = 131.
unsigned channel(unsigned long pixel, unsigned long mask) {
  // A zero mask has no lowest set bit, so the search for one below would not end.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  const unsigned long max = mask >> shift;
  return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}

XClient::XClient(const std::string& display_name) {
  display_ = XOpenDisplay(display_name.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot open X display " + display_name);
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
    // The destructor does not run for a constructor that throws, so the connection is closed here.
    XCloseDisplay(display_);
    throw std::runtime_error("X display " + display_name + " has no XTEST extension");
  }
}

XClient::~XClient() { XCloseDisplay(display_); }

Window XClient::root() const { return DefaultRootWindow(display_); }
int XClient::screen() const { return DefaultScreen(display_); }
int XClient::depth() const { return DefaultDepth(display_, screen()); }

Rect XClient::screen_size() const {
  return {0, 0, DisplayWidth(display_, screen()), DisplayHeight(display_, screen())};
}

Atom XClient::atom(const std::string& name) const {
  // False creates the atom if no client has named it yet, so a lookup does not depend on the other
  // program having started.
  return XInternAtom(display_, name.c_str(), False);
}

std::string XClient::atom_name(Atom atom) const {
  // An atom the server does not know raises BadAtom; the trap turns that into an empty name.
  ErrorTrap trap(display_);
  XPtr<char> name(XGetAtomName(display_, atom));
  if (trap.failed() || !name) return {};
  return name.get();
}

// Finds the window a program made inside the frame that a window manager put around it. The window
// manager sets WM_STATE on the windows it manages, so the first one carrying it is the client. For
// a frame holding a title bar and the client, the first level finds nothing and the second skips
// the title bar and returns the client.
Window XClient::client_window(Window frame) const {
  // Breadth first, as a frame holds decorations beside the client.
  const Atom wm_state = atom("WM_STATE");
  std::vector<Window> level{frame};
  while (!level.empty()) {
    std::vector<Window> next;
    for (Window window : level) {
      if (read_property(display_, window, wm_state)) return window;
      // Set after read_property has returned: traps on one thread share a counter, so an error
      // inside a nested trap would count in the outer one too.
      ErrorTrap trap(display_);
      Window root_return = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      // A window that vanished during the walk adds no children, and the search goes on with the
      // rest of its level.
      if (XQueryTree(display_, window, &root_return, &parent, &children, &count) != 0 &&
          !trap.failed()) {
        XPtr<Window> owned(children);
        next.insert(next.end(), children, children + count);
      }
    }
    level = std::move(next);
  }
  return frame;  // no window manager: the top-level itself
}

// The result follows XQueryTree's order, from the bottom of the stack to the top. Managed windows
// appear as their client window, not as the frame.
std::vector<Window> XClient::top_level_windows() const {
  std::vector<Window> result;
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  {
    ErrorTrap trap(display_);
    if (XQueryTree(display_, root(), &root_return, &parent, &children, &count) == 0) return {};
  }
  XPtr<Window> owned(children);
  for (unsigned i = 0; i < count; ++i) {
    const auto info = attributes(display_, children[i]);
    // Windows that vanished since the query are skipped, as are input-only ones, which show
    // nothing on the screen.
    if (!info || info->c_class == InputOnly) continue;
    // Window managers leave override-redirect windows such as menus and tooltips unframed, so
    // these stand for themselves.
    result.push_back(info->override_redirect ? children[i] : client_window(children[i]));
  }
  return result;
}

std::vector<Window> XClient::windows_titled(std::string_view title, Visibility visibility) const {
  std::vector<Window> result;
  for (Window window : top_level_windows()) {
    if (visibility == Visibility::Viewable && !is_viewable(window)) continue;
    // The whole title must be equal, byte for byte; a window without a title matches nothing, not
    // even an empty one.
    if (const auto name = this->title(window); name && *name == title) result.push_back(window);
  }
  return result;
}

std::vector<Window> XClient::windows_of_pid(pid_t pid, Visibility visibility) const {
  std::vector<Window> result;
  for (Window window : top_level_windows()) {
    if (visibility == Visibility::Viewable && !is_viewable(window)) continue;
    // An optional without a value equals no pid, so windows that do not state theirs are left out.
    if (pid_of(window) == pid) result.push_back(window);
  }
  return result;
}

std::optional<Window> XClient::wait_for_window_titled(std::string_view title,
                                                      std::chrono::milliseconds timeout,
                                                      Visibility visibility) {
  // The result travels through this variable, which stays empty on a timeout, so wait_until's own
  // return value is not needed. With several matches the lowest in the stack wins.
  std::optional<Window> found;
  wait_until(
      [&] {
        const auto windows = windows_titled(title, visibility);
        if (!windows.empty()) found = windows.front();
        return found.has_value();
      },
      timeout, std::chrono::milliseconds(20));
  return found;
}

std::optional<Window> XClient::wait_for_window_of_pid(pid_t pid, std::chrono::milliseconds timeout,
                                                      Visibility visibility) {
  std::optional<Window> found;
  wait_until(
      [&] {
        const auto windows = windows_of_pid(pid, visibility);
        if (!windows.empty()) found = windows.front();
        return found.has_value();
      },
      timeout, std::chrono::milliseconds(20));
  return found;
}

// Gives the rectangle in root coordinates. The attributes' own x and y are relative to the parent,
// which may be a frame, so the window's origin is translated to the root instead.
std::optional<Rect> XClient::geometry(Window window, Frame frame) const {
  const auto info = attributes(display_, window);
  if (!info) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  {
    ErrorTrap trap(display_);
    XTranslateCoordinates(display_, window, root(), 0, 0, &x, &y, &child);
    if (trap.failed()) return std::nullopt;
  }
  Rect rect{x, y, info->width, info->height};
  if (frame == Frame::Included) {
    const auto extents = window_property(window, "_NET_FRAME_EXTENTS");
    // Without usable extents, for example with no window manager, the result is the plain window
    // even when the frame was asked for.
    if (extents && extents->size() == 4) {
      const int left = static_cast<int>((*extents)[0]);
      const int right = static_cast<int>((*extents)[1]);
      const int top = static_cast<int>((*extents)[2]);
      const int bottom = static_cast<int>((*extents)[3]);
      // The extents come as left, right, top, bottom. A 200 x 150 window at (101, 140) with
      // extents 1, 1, 20, 5 gives (100, 120, 202 x 175).
      rect = {x - left, y - top, rect.width + left + right, rect.height + top + bottom};
    }
  }
  return rect;
}

bool XClient::is_mapped(Window window) const {
  const auto info = attributes(display_, window);
  // True as well for a mapped window whose ancestor is unmapped; is_viewable is the stricter test.
  return info && info->map_state != IsUnmapped;
}

bool XClient::is_viewable(Window window) const {
  const auto info = attributes(display_, window);
  return info && info->map_state == IsViewable;
}

std::optional<std::vector<unsigned long>> XClient::window_property(Window window,
                                                                   const std::string& name) const {
  auto raw = read_property(display_, window, atom(name));
  // Items of another width would be misread as longs. A property that exists without items gives
  // an empty vector, so callers taking front() check for that.
  if (!raw || raw->format != 32) return std::nullopt;
  // Xlib hands 32-bit items over as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(raw->data.get());
  return std::vector<unsigned long>(items, items + raw->items);
}

std::optional<std::string> XClient::text_property(Window window, const std::string& name) const {
  auto raw = read_property(display_, window, atom(name));
  if (!raw || raw->format != 8) return std::nullopt;
  // The length comes from the item count, so zero bytes inside the value are kept.
  return std::string(reinterpret_cast<const char*>(raw->data.get()), raw->items);
}

std::optional<std::string> XClient::title(Window window) const {
  // A _NET_WM_NAME that is set wins even when it is empty; WM_NAME is read only when the first is
  // absent or not made of 8-bit items.
  if (auto name = text_property(window, "_NET_WM_NAME")) return name;
  return text_property(window, "WM_NAME");
}

std::optional<std::uint32_t> XClient::opacity(Window window) const {
  const auto value = window_property(window, "_NET_WM_WINDOW_OPACITY");
  if (!value || value->empty()) return std::nullopt;
  // The 32-bit value arrives in a long, which is wider on 64-bit systems, so it is narrowed again.
  return static_cast<std::uint32_t>(value->front());
}

std::vector<std::string> XClient::net_wm_state(Window window) const {
  std::vector<std::string> names;
  if (const auto atoms = window_property(window, "_NET_WM_STATE"))
    for (unsigned long item : *atoms) names.push_back(atom_name(item));
  return names;
}

std::optional<Window> XClient::transient_for(Window window) const {
  const auto value = window_property(window, "WM_TRANSIENT_FOR");
  if (!value || value->empty()) return std::nullopt;
  return value->front();
}

std::optional<pid_t> XClient::pid_of(Window window) const {
  const auto value = window_property(window, "_NET_WM_PID");
  if (!value || value->empty()) return std::nullopt;
  return static_cast<pid_t>(value->front());
}

// Rectangles are relative to the window's own origin. A window without a shape gives one rectangle
// of its full size; one that is gone gives none.
std::vector<Rect> XClient::shape_rectangles(Window window, ShapeKind kind) const {
  ErrorTrap trap(display_);
  int count = 0;
  int ordering = 0;
  XPtr<XRectangle> rects(XShapeGetRectangles(
      display_, window, kind == ShapeKind::Bounding ? ShapeBounding : ShapeInput, &count,
      &ordering));
  if (trap.failed() || !rects) return {};
  std::vector<Rect> result;
  for (int i = 0; i < count; ++i) result.push_back(to_rect(rects.get()[i]));
  return result;
}

// front() always has an element here: pixels_in either throws or returns the one colour.
Rgb XClient::pixel_at(int x, int y) const { return pixels_in({x, y, 1, 1}).colors.front(); }

// Colours are stored row by row, so the pixel at offset (x, y) within the area has index y * width
// + x. An area that is only partly on the screen is refused as a whole by XGetImage, and the
// exception names its top-left corner.
ScreenPixels XClient::pixels_in(const Rect& area) const {
  ErrorTrap trap(display_);
  std::unique_ptr<XImage, ImageDeleter> image(
      XGetImage(display_, root(), area.x, area.y, static_cast<unsigned>(area.width),
                static_cast<unsigned>(area.height), AllPlanes, ZPixmap));
  if (trap.failed() || !image)
    throw std::out_of_range("no screen pixel at " + std::to_string(area.x) + "," +
                            std::to_string(area.y));
  const Visual* visual = DefaultVisual(display_, screen());
  ScreenPixels pixels{area, {}};
  pixels.colors.reserve(static_cast<std::size_t>(area.width * area.height));
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      const unsigned long pixel = XGetPixel(image.get(), x, y);
      pixels.colors.push_back({static_cast<std::uint8_t>(channel(pixel, visual->red_mask)),
                               static_cast<std::uint8_t>(channel(pixel, visual->green_mask)),
                               static_cast<std::uint8_t>(channel(pixel, visual->blue_mask))});
    }
  }
  return pixels;
}

// Finds out by trying: the grab succeeds only if no other client holds the pointer, and is then
// given back at once. The sync makes sure the server has released it before the caller goes on.
bool XClient::pointer_grabbed_elsewhere() {
  const int result = XGrabPointer(display_, DefaultRootWindow(display_), False, 0, GrabModeAsync,
                                  GrabModeAsync, None, None, CurrentTime);
  if (result == GrabSuccess) XUngrabPointer(display_, CurrentTime);
  sync();
  return result == AlreadyGrabbed || result == GrabFrozen;
}

void XClient::move_pointer(int x, int y) {
  XTestFakeMotionEvent(display_, screen(), x, y, CurrentTime);
  flush();
}

// Only queues the events; the callers flush, so the modifiers and the key or button they belong to
// go out together.
void XClient::press_modifiers(unsigned modifiers, bool press) {
  const std::pair<unsigned, KeySym> keys[] = {
      {kShift, XK_Shift_L}, {kControl, XK_Control_L}, {kAlt, XK_Alt_L}, {kSuper, XK_Super_L}};
  for (const auto& [bit, keysym] : keys) {
    if ((modifiers & bit) == 0) continue;
    bool unused = false;
    XTestFakeKeyEvent(display_, keycode_for(keysym, &unused), press ? True : False, CurrentTime);
  }
}

void XClient::button_press(unsigned button, unsigned modifiers) {
  // Modifiers go down first and come up last, because the server stamps each event with the
  // modifiers held just before it.
  press_modifiers(modifiers, true);
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  flush();
}

void XClient::button_release(unsigned button, unsigned modifiers) {
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  press_modifiers(modifiers, false);
  flush();
}

void XClient::click(int x, int y, unsigned button, unsigned modifiers) {
  move_pointer(x, y);
  button_press(button, modifiers);
  button_release(button, modifiers);
}

// Throws for a keysym that no key produces. For XK_A the first level is XK_a and the second is
// XK_A, so needs_shift becomes true; for XK_a the first level already matches and it stays false.
unsigned XClient::keycode_for(KeySym keysym, bool* needs_shift) const {
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  if (code == 0)
    throw std::invalid_argument(std::string("no key makes keysym ") +
                                (XKeysymToString(keysym) ? XKeysymToString(keysym) : "?"));
  // A keysym on the key's second level (an upper-case letter, '!') needs Shift held.
  *needs_shift = XkbKeycodeToKeysym(display_, code, 0, 0) != keysym &&
                 XkbKeycodeToKeysym(display_, code, 0, 1) == keysym;
  return code;
}

void XClient::key_press(KeySym keysym, unsigned modifiers) {
  bool needs_shift = false;
  // Looked up before any modifier goes down, so a keysym without a key throws with nothing left
  // held.
  const unsigned code = keycode_for(keysym, &needs_shift);
  press_modifiers(modifiers | (needs_shift ? kShift : 0u), true);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  flush();
}

// Needs the same keysym and modifiers as the matching key_press, or keys that went down would stay
// down.
void XClient::key_release(KeySym keysym, unsigned modifiers) {
  bool needs_shift = false;
  const unsigned code = keycode_for(keysym, &needs_shift);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  press_modifiers(modifiers | (needs_shift ? kShift : 0u), false);
  flush();
}

void XClient::key_tap(KeySym keysym, unsigned modifiers) {
  key_press(keysym, modifiers);
  key_release(keysym, modifiers);
}

void XClient::flush() const { XFlush(display_); }
// Unlike flush(), waits until the server has handled everything sent so far.
void XClient::sync() const { XSync(display_, False); }

bool XClient::has_focus(Window top_level) const {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  // Up from the focus window to the root: the toolkit may focus a child of its top-level.
  while (focus != None && focus != PointerRoot && focus != root()) {
    if (focus == top_level) return true;
    ErrorTrap trap(display_);
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, focus, &root_return, &parent, &children, &count) == 0 ||
        trap.failed()) {
      return false;
    }
    XPtr<Window> owned(children);
    focus = parent;
  }
  return false;
}

void XClient::set_focus(Window window) {
  // A window that is gone or not viewable makes the request fail, and the trap absorbs that. Its
  // destructor syncs, so the server has handled the request on return.
  ErrorTrap trap(display_);
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
}

PropertyChanges::PropertyChanges(const std::string& display_name, XWindow window,
                                 const std::string& property)
    : window_(window) {
  display_ = XOpenDisplay(display_name.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot open X display " + display_name);
  property_ = XInternAtom(display_, property.c_str(), False);
  XSelectInput(display_, window_, PropertyChangeMask);
  XSync(display_, False);  // selected before the constructor returns
}

PropertyChanges::~PropertyChanges() { XCloseDisplay(display_); }

// Returns the total since construction, not since the last call. The sync brings in every event
// the server sent before this point, and XPending then drains them without blocking. Deletions of
// the property count as changes too.
int PropertyChanges::count() {
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == PropertyNotify && event.xproperty.window == window_ &&
        event.xproperty.atom == property_) {
      ++count_;
    }
  }
  return count_;
}

}  // namespace tavrin::test
