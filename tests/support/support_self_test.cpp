// Tests of the end-to-end test support: the display, the X client, child processes and the
// page server, each against the real thing (Xvfb, openbox, xcompmgr, sockets).

#include <gtest/gtest.h>

// Xlib after GoogleTest: its None macro would break gtest's own None.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "test_support/child_process.h"
#include "test_support/page_server.h"
#include "test_support/proc.h"
#include "test_support/test_display.h"
#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

// --- /support/display ---------------------------------------------------------------------------

TEST(SupportDisplay, ReportsItsSizeWithWindowManagerAndCompositor) {
  // Names only the size: the test relies on the defaults to start both the window manager and the
  // compositor.
  TestDisplay display({.width = 800, .height = 600});
  XClient client(display.name());
  EXPECT_EQ(client.screen_size(), (Rect{0, 0, 800, 600}));
  EXPECT_EQ(client.depth(), 24);
  // A window manager following EWMH puts this property on the root, so its presence shows that
  // openbox is there.
  EXPECT_TRUE(client.window_property(client.root(), "_NET_SUPPORTING_WM_CHECK").has_value());
  EXPECT_NE(XGetSelectionOwner(client.display(), client.atom("_NET_WM_CM_S0")),
            static_cast<Window>(None));
}

TEST(SupportDisplay, BareDisplaysAreDistinctAndEndWithTheirObjects) {
  std::string first_name;
  {
    // Both displays live at the same time, so a fixed display number or a shared socket would show
    // up as a clash.
    TestDisplay first({.width = 640,
                       .height = 480,
                       .window_manager = WindowManager::Off,
                       .compositor = Compositor::Off});
    TestDisplay second({.width = 320,
                        .height = 240,
                        .window_manager = WindowManager::Off,
                        .compositor = Compositor::Off});
    // A copy, since the name is needed after the block has destroyed the display it came from.
    first_name = first.name();
    ASSERT_NE(first.name(), second.name());
    XClient a(first.name());
    XClient b(second.name());
    EXPECT_EQ(a.screen_size(), (Rect{0, 0, 640, 480}));
    EXPECT_EQ(b.screen_size(), (Rect{0, 0, 320, 240}));
    // The counterpart of the check with a window manager: Off has to mean that none runs.
    EXPECT_FALSE(a.window_property(a.root(), "_NET_SUPPORTING_WM_CHECK").has_value());
  }
  // Leaving the block stopped both servers. The destructor has to wait for that, or this
  // connection could still succeed.
  Display* gone = XOpenDisplay(first_name.c_str());
  EXPECT_EQ(gone, nullptr) << first_name << " still serves after its TestDisplay ended";
  if (gone != nullptr) XCloseDisplay(gone);
}

TEST(SupportDisplay, LaysItsMonitorsOverTheScreenWithTheOutputOnThePrimary) {
  // The two areas fill the screen side by side: 1280 + 1920 = 3200 wide, with the primary on the
  // right.
  const Rect primary{1280, 0, 1920, 1080};
  const Rect other{0, 0, 1280, 720};
  TestDisplay display({.width = 3200,
                       .height = 1080,
                       .monitors = {{primary, true}, {other, false}},
                       .window_manager = WindowManager::Off,
                       .compositor = Compositor::Off});
  XClient client(display.name());
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(client.display(), client.root(), True, &count);
  ASSERT_EQ(count, 2);
  // The server's order is not assumed: the primary flag decides which of the two areas to expect.
  for (int i = 0; i < count; ++i) {
    const Rect area{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
    const bool is_primary = monitors[i].primary != 0;
    EXPECT_EQ(area, is_primary ? primary : other);
    // A monitor without an output still counts as active here; the one output belongs to the
    // primary.
    EXPECT_EQ(monitors[i].noutput, is_primary ? 1 : 0) << area;
  }
  XRRFreeMonitors(monitors);
  // A layout without a primary must be refused rather than left to the server.
  EXPECT_THROW(TestDisplay({.monitors = {{other, false}}}), std::invalid_argument);
}

// --- /support/x-client --------------------------------------------------------------------------

// A window made with plain Xlib on a connection of its own: the "program" the client looks at.
class AppWindow {
 public:
  // Creates the window but leaves it unmapped, so a test can set more properties before the window
  // manager first sees it.
  AppWindow(const std::string& display_name, const std::string& title, Rect rect)
      : display_(XOpenDisplay(display_name.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("no display " + display_name);
    const int screen = DefaultScreen(display_);
    const unsigned long red = 0xff0000;  // TrueColor, depth 24
    // The last argument is the background. The server paints it itself, so the window shows red
    // without any drawing code.
    window_ = XCreateSimpleWindow(
        display_, DefaultRootWindow(display_), rect.x, rect.y, static_cast<unsigned>(rect.width),
        static_cast<unsigned>(rect.height), 0, BlackPixel(display_, screen), red);
    // Events not selected here are not delivered for input, so next_event can wait for a
    // ButtonPress or KeyPress but not for a release.
    XSelectInput(display_, window_, ButtonPressMask | KeyPressMask | ExposureMask);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    set_property("_NET_WM_NAME", utf8, 8, title.data(), static_cast<int>(title.size()));
    // A long and not a pid_t: Xlib reads format 32 data as an array of longs, whatever their size.
    const long pid = getpid();
    set_property("_NET_WM_PID", XA_CARDINAL, 32, &pid, 1);
    // Keep the position asked for: openbox would otherwise place the window itself.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = rect.x;
    hints.y = rect.y;
    XSetWMNormalHints(display_, window_, &hints);
  }
  ~AppWindow() {
    // destroy() sets window_ to 0, which keeps the same window from being destroyed twice.
    if (window_ != 0) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // count is the number of items of the given format, not of bytes: one long for a pid, or
  // title.size() for text. An earlier value is replaced.
  void set_property(const char* name, Atom type, int format, const void* data, int count) {
    XChangeProperty(display_, window_, XInternAtom(display_, name, False), type, format,
                    PropModeReplace, static_cast<const unsigned char*>(data), count);
    XFlush(display_);
  }
  // Sends the request without waiting. The window manager still has to frame and map the window,
  // so tests wait for it through the client.
  void map() {
    XMapWindow(display_, window_);
    XFlush(display_);
  }
  void destroy() {
    XDestroyWindow(display_, window_);
    // The client asks over another connection, and the server gives no order between the two. The
    // sync ensures that the window is gone before the client looks.
    XSync(display_, False);
    window_ = 0;
  }

  // The next event of the given type, waiting at most timeout. Presses of modifier keys
  // are passed over: they come before the key they modify.
  std::optional<XEvent> next_event(int type, std::chrono::milliseconds timeout) {
    std::optional<XEvent> found;
    wait_until(
        [&] {
          // Drains all that has arrived before reporting failure to the wait. Events of other
          // types are taken off the queue and dropped, so tests must ask for events in the order
          // they expect them.
          while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            // Index 0 looks up the key's first-level keysym, so Shift, Control and Alt are
            // recognised whatever else is held.
            if (event.type == KeyPress && IsModifierKey(XLookupKeysym(&event.xkey, 0))) continue;
            if (event.type == type) {
              found = event;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }

  Display* display() const { return display_; }
  Window window() const { return window_; }

 private:
  Display* display_;
  Window window_ = 0;
};

// Each test gets a fresh display with window manager and compositor, so no window or focus carries
// over. The member order matters: the client needs the display's name to connect, and it
// disconnects before the server ends.
class SupportXClient : public ::testing::Test {
 protected:
  TestDisplay display_{{.width = 800, .height = 600}};
  XClient client_{display_.name()};
};

TEST_F(SupportXClient, FindsAWindowByTitleAndPidAndReadsItsFramedGeometry) {
  // Characters outside ASCII show that the title survives as UTF-8 bytes from the property to the
  // comparison.
  AppWindow app(display_.name(), "Tavrin 频道", {100, 120, 200, 150});
  app.map();
  const auto by_title = client_.wait_for_window_titled("Tavrin 频道", 5s);
  ASSERT_TRUE(by_title.has_value());
  // openbox has put the window into a frame, and the root's child is that frame. Getting the
  // program's own id back proves that the search went through it.
  EXPECT_EQ(*by_title, app.window());
  // AppWindow writes this process's pid into the property, so the test itself is the program being
  // looked for.
  EXPECT_EQ(client_.wait_for_window_of_pid(getpid(), 5s), by_title);
  EXPECT_TRUE(client_.windows_titled("Tavrin", Visibility::Any).empty()) << "titles match whole";
  EXPECT_TRUE(client_.is_viewable(app.window()));

  // openbox adds its frame extents once it has decorated the window.
  ASSERT_TRUE(wait_until(
      [&] { return client_.window_property(app.window(), "_NET_FRAME_EXTENTS").has_value(); }, 5s));
  // Dereferenced without a check because the wait just before saw the property. The values are
  // left, right, top and bottom.
  const auto extents = *client_.window_property(app.window(), "_NET_FRAME_EXTENTS");
  const auto inner = client_.geometry(app.window(), Frame::Excluded);
  const auto outer = client_.geometry(app.window(), Frame::Included);
  ASSERT_TRUE(inner && outer);
  // The inner size is the one the program asked for; the frame is added around it rather than
  // taken from it.
  EXPECT_EQ(inner->width, 200);
  EXPECT_EQ(inner->height, 150);
  // Position is compared relative to the inner window, not to the (100, 120) asked for, so the
  // test holds wherever the frame moved the content.
  EXPECT_EQ(outer->x, inner->x - static_cast<int>(extents[0]));
  EXPECT_EQ(outer->y, inner->y - static_cast<int>(extents[2]));
  EXPECT_EQ(outer->width, 200 + static_cast<int>(extents[0] + extents[1]));
  EXPECT_EQ(outer->height, 150 + static_cast<int>(extents[2] + extents[3]));
  EXPECT_GT(outer->height, inner->height) << "openbox gives a title bar";
}

TEST_F(SupportXClient, ReadsPropertiesAndShapeAndScreenPixels) {
  AppWindow owner(display_.name(), "owner", {40, 40, 300, 200});
  AppWindow dialog(display_.name(), "dialog", {80, 80, 120, 90});
  // A long, as format 32 data must be, although the value itself fits in 32 bits.
  const unsigned long half = 0x7fffffff;
  // These hints are set before the window is mapped, so they are in place when openbox starts to
  // manage it.
  dialog.set_property("_NET_WM_WINDOW_OPACITY", XA_CARDINAL, 32, &half, 1);
  XSetTransientForHint(dialog.display(), dialog.window(), owner.window());
  const Atom above = XInternAtom(dialog.display(), "_NET_WM_STATE_ABOVE", False);
  dialog.set_property("_NET_WM_STATE", XA_ATOM, 32, &above, 1);
  // A left half of 60 x 90 and an arm of 60 x 30 to its right, at heights 30 to 59. The corners
  // above and below the arm are cut out of the 120 x 90 window.
  XRectangle parts[] = {{0, 0, 60, 90}, {60, 30, 60, 30}};
  XShapeCombineRectangles(dialog.display(), dialog.window(), ShapeBounding, 0, 0, parts, 2,
                          ShapeSet, Unsorted);
  owner.map();
  dialog.map();

  ASSERT_TRUE(client_.wait_for_window_titled("dialog", 5s).has_value());
  EXPECT_EQ(client_.opacity(dialog.window()), 0x7fffffffu);
  // A window that never set the property must give nullopt rather than some default opacity.
  EXPECT_EQ(client_.opacity(owner.window()), std::nullopt);
  EXPECT_EQ(client_.transient_for(dialog.window()), owner.window());
  EXPECT_EQ(client_.transient_for(owner.window()), std::nullopt);
  const auto states = client_.net_wm_state(dialog.window());
  // Searched for instead of comparing the whole list, as openbox may add states of its own.
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end());
  // The server hands a region back in bands of its own choosing: compare what it covers.
  const auto covers = [](const std::vector<Rect>& rects, int x, int y) {
    return std::any_of(rects.begin(), rects.end(), [&](const Rect& r) {
      // Right and bottom edges are exclusive: a rectangle at x 60 with width 60 covers 60 to 119.
      return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    });
  };
  const auto shape = client_.shape_rectangles(dialog.window());
  struct Point {
    int x, y;
    bool inside;
  };
  // The points sit on both sides of the edges. (59, 89) is the last pixel of the left half; (60,
  // 29) lies one row above the arm, (119, 60) one row below it, and (120, 45) one column past the
  // window.
  for (const auto& p :
       {Point{0, 0, true}, Point{59, 89, true}, Point{60, 30, true}, Point{119, 59, true},
        Point{60, 29, false}, Point{119, 60, false}, Point{120, 45, false}, Point{100, 10, false}})
    EXPECT_EQ(covers(shape, p.x, p.y), p.inside) << p.x << "," << p.y;
  // A window that was never shaped reports its full size, starting at its own origin.
  EXPECT_EQ(client_.shape_rectangles(owner.window()), (std::vector<Rect>{{0, 0, 300, 200}}));

  // The owner's red background, as the compositor shows it, at a point the dialog leaves.
  const auto where = client_.geometry(owner.window());
  ASSERT_TRUE(where.has_value());
  // Ten pixels in from the owner's lower right corner. By the positions asked for that is (330,
  // 230), while the dialog ends near (200, 170), so the dialog does not cover it.
  const int x = where->x + where->width - 10;
  const int y = where->y + where->height - 10;
  // Painting and compositing happen after the map request, with no event for this client, so the
  // colour is polled for.
  EXPECT_TRUE(wait_until(
      [&] {
        return client_.pixel_at(x, y) == Rgb{255, 0, 0};
      },
      5s))
      << "pixel is " << int(client_.pixel_at(x, y).red) << "," << int(client_.pixel_at(x, y).green)
      << "," << int(client_.pixel_at(x, y).blue);
  // Columns run from 0 to 799, so 800 is the first one off the screen.
  EXPECT_THROW(client_.pixel_at(800, 0), std::out_of_range);
}

TEST_F(SupportXClient, AGoneWindowGivesNothingRatherThanAnXError) {
  AppWindow app(display_.name(), "short-lived", {10, 10, 50, 50});
  app.map();
  // Waits until the window has been seen, so that the checks below concern a window that vanished
  // and not one that had yet to appear.
  ASSERT_TRUE(client_.wait_for_window_titled("short-lived", 5s).has_value());
  // Kept in a variable because destroy() resets the window's own copy to 0.
  const Window window = app.window();
  app.destroy();
  // Without a trap the first of these requests would raise BadWindow, and Xlib's default handler
  // would end the whole test program.
  EXPECT_EQ(client_.geometry(window), std::nullopt);
  EXPECT_EQ(client_.title(window), std::nullopt);
  EXPECT_FALSE(client_.is_mapped(window));
  EXPECT_TRUE(client_.shape_rectangles(window).empty());
  EXPECT_TRUE(client_.windows_titled("short-lived", Visibility::Any).empty());
}

TEST_F(SupportXClient, XtestInputArrivesWithItsModifiers) {
  AppWindow app(display_.name(), "input", {200, 150, 160, 120});
  app.map();
  ASSERT_TRUE(client_.wait_for_window_titled("input", 5s).has_value());
  const auto where = client_.geometry(app.window());
  ASSERT_TRUE(where.has_value());

  // The click is aimed in root coordinates, 30 and 40 pixels inside the window; the event reports
  // positions relative to the window, so the same two numbers must come back.
  client_.click(where->x + 30, where->y + 40, 3, kControl);
  const auto press = app.next_event(ButtonPress, 5s);
  ASSERT_TRUE(press.has_value());
  EXPECT_EQ(press->xbutton.button, 3u);
  EXPECT_EQ(press->xbutton.x, 30);
  EXPECT_EQ(press->xbutton.y, 40);
  // The state holds what was down just before the press, so Control appears here only if it was
  // pressed ahead of the button.
  EXPECT_TRUE(press->xbutton.state & ControlMask);

  // Key events go to the focused window. Setting the focus and syncing here makes sure the server
  // has applied it before the first key is sent.
  XSetInputFocus(app.display(), app.window(), RevertToParent, CurrentTime);
  XSync(app.display(), False);
  struct Case {
    KeySym keysym;
    unsigned modifiers;
    KeySym base;  // the key's first-level keysym
    unsigned expected_state;
  };
  const Case cases[] = {
      {XK_a, kNoModifier, XK_a, 0},
      {XK_A, kNoModifier, XK_a, ShiftMask},  // a second-level keysym holds Shift itself
      {XK_k, kControl, XK_k, ControlMask},
      {XK_x, kAlt, XK_x, Mod1Mask},  // not Alt+Escape: openbox keeps that for itself
  };
  for (const auto& c : cases) {
    client_.key_tap(c.keysym, c.modifiers);
    // The modifier's own press arrives first and is passed over, so this is the event of the key
    // itself.
    const auto key = app.next_event(KeyPress, 5s);
    ASSERT_TRUE(key.has_value()) << XKeysymToString(c.keysym);
    // XK_a and XK_A lie on the same key, so both cases expect one keycode and differ only in the
    // Shift state.
    EXPECT_EQ(key->xkey.keycode, XKeysymToKeycode(app.display(), c.base));
    // Masked to the three modifiers under test, so that a lock key's state cannot fail the
    // comparison.
    EXPECT_EQ(key->xkey.state & (ShiftMask | ControlMask | Mod1Mask), c.expected_state)
        << XKeysymToString(c.keysym);
  }
  EXPECT_THROW(client_.key_tap(0x1000000 + 0x7535), std::invalid_argument)
      << "a keysym of no key (U+7535) must be refused, not sent as keycode 0";
}

// --- /support/child-process ---------------------------------------------------------------------

ChildOptions shell(const std::string& script, Output output = Output::Capture) {
  // Captures by default, because most tests read back what the script printed.
  ChildOptions options;
  options.argv = {"sh", "-c", script};
  options.output = output;
  return options;
}

TEST(SupportChildProcess, ReportsExitCodesAndSignals) {
  struct Case {
    const char* script;
    ExitStatus expected;
  };
  // 255 is the largest exit code a process can report. In the last two, $$ is the shell's own pid,
  // so the direct child itself dies of the signal instead of exiting with a code.
  const Case cases[] = {
      {"exit 0", {ExitStatus::Kind::Exited, 0}},
      {"exit 3", {ExitStatus::Kind::Exited, 3}},
      {"exit 255", {ExitStatus::Kind::Exited, 255}},
      {"kill -TERM $$", {ExitStatus::Kind::Signalled, SIGTERM}},
      {"kill -SEGV $$", {ExitStatus::Kind::Signalled, SIGSEGV}},
  };
  for (const auto& c : cases) {
    ChildProcess child(shell(c.script));
    const auto status = child.wait_for_exit(10s);
    // Stops here when there is no status, since the next line dereferences it.
    ASSERT_TRUE(status.has_value()) << c.script;
    EXPECT_EQ(*status, c.expected) << c.script << ": " << status->describe();
  }
}

TEST(SupportChildProcess, GivesEnvironmentWorkingDirectoryAndAnEmptyStdin) {
  const auto directory = std::filesystem::temp_directory_path();
  auto options = shell(
      "pwd; echo \"x=$TAVRIN_SELF_TEST\"; echo \"home=${HOME-unset}\"; "
      "if read line; then echo stdin-had-data; else echo stdin-empty; fi; echo oops >&2");
  // One variable is set, with spaces that must survive, and one is removed by nullopt. In the
  // script, ${HOME-unset} prints "unset" only if HOME does not exist; an empty HOME would print
  // nothing.
  options.environment = {{"TAVRIN_SELF_TEST", "value with spaces"}, {"HOME", std::nullopt}};
  options.working_directory = directory;
  ChildProcess child(std::move(options));
  ASSERT_EQ(child.wait_for_exit(10s), (ExitStatus{ExitStatus::Kind::Exited, 0}));
  // The temporary directory's path may contain links or a trailing slash, while the expected text
  // is the resolved path. The exact comparison also shows that nothing from stderr leaked into
  // stdout.
  EXPECT_EQ(child.stdout_text(), std::filesystem::canonical(directory).string() +
                                     "\nx=value with spaces\nhome=unset\nstdin-empty\n");
  EXPECT_EQ(child.stderr_text(), "oops\n");
}

TEST(SupportChildProcess, WaitIsBoundedAndDestructionEndsTheWholeGroup) {
  pid_t helper = 0;
  {
    // The shell starts sleep in the background, prints its pid and waits, so the helper is a
    // grandchild that the test does not hold directly.
    ChildProcess child(shell("sleep 300 & echo $!; wait"));
    ASSERT_TRUE(
        wait_until([&] { return child.stdout_text().find('\n') != std::string::npos; }, 10s));
    // stoi stops at the newline, which the wait before it made sure has arrived; a pid cut short
    // is therefore impossible.
    helper = std::stoi(child.stdout_text());
    // Running out of time must give nullopt and leave the child alone, as the next check confirms.
    EXPECT_EQ(child.wait_for_exit(200ms), std::nullopt);
    EXPECT_TRUE(child.running());
  }
  // Gone, or a zombie waiting for a reaper that this container may not run.
  const auto dead = [helper] {
    // Signal 0 delivers nothing and only tests whether the pid exists. Only ESRCH means gone;
    // another error would mean that the process is still there.
    if (kill(helper, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
    std::string pid, name, state;
    // Splitting at spaces works for this process because its name, "(sleep)", holds none; the
    // state is then the third field.
    stat >> pid >> name >> state;
    return state == "Z";
  };
  EXPECT_TRUE(wait_until(dead, 5s)) << "the helper " << helper << " outlived the group";
}

TEST(SupportChildProcess, AMissingProgramIsAClearError) {
  ChildOptions options;
  options.argv = {"tavrin-no-such-program"};
  try {
    // The failure has to surface in the constructor, not later as an odd exit code.
    ChildProcess child(std::move(options));
    FAIL() << "started a program that does not exist";
  } catch (const std::system_error& error) {
    // Compares the error code with a portable condition, so the test depends on the meaning of the
    // error and not on its text.
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(error.what()).find("tavrin-no-such-program"), std::string::npos);
  }
}

// --- /support/page-server -----------------------------------------------------------------------

struct Fetched {
  std::string text;  // everything received
  int error = 0;     // errno of a failed receive
};

// Sends one request and reads until the server closes the connection, which is what ends the reply
// here. The test's thread blocks meanwhile.
Fetched fetch(std::uint16_t port, const std::string& request) {
  Fetched result;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // Ten seconds for each receive. A server that goes silent then shows up as an error in the
  // result instead of hanging the test.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    result.error = errno;
    close(fd);
    return result;
  }
  // MSG_NOSIGNAL: if the server has already closed, send fails with an error instead of raising
  // SIGPIPE, which would end the test program.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[4096];
  while (true) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // Both failure and an orderly close leave the loop, but only a failure sets the error, so a
    // reset can be told from a normal end.
    if (n < 0) result.error = errno;
    if (n <= 0) break;
    result.text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return result;
}

std::string proxied_get(const std::string& url, const std::string& host) {
  // A client talking to a proxy puts the full URL into the request line; one talking to the server
  // itself puts the path alone. The caller chooses by what it passes as url.
  return "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: self-test\r\n\r\n";
}

std::string body_of(const std::string& response) {
  // The empty line ends the headers, and its four characters are skipped. A reply without it gives
  // an empty body.
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

TEST(SupportPageServer, ServesThePageThroughTheProxyAndRecordsTheRequest) {
  PageServer server;
  EXPECT_EQ(server.proxy_address(), "http://127.0.0.1:" + std::to_string(server.port()));
  // Holds two characters of three bytes each, so the page is 40 bytes but 36 characters long.
  // Content-Length must state the 40.
  const std::string page = "<html><body>直播 channel</body></html>";
  server.set_page(page);
  server.set_page_for("http://live.example.test/other", "<p>other</p>");

  const auto reply =
      fetch(server.port(), proxied_get("http://live.example.test/tv?c=1", "live.example.test"));
  EXPECT_EQ(reply.error, 0);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(reply.text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.text;
  EXPECT_NE(reply.text.find("Content-Length: " + std::to_string(page.size()) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(body_of(reply.text), page);
  EXPECT_EQ(body_of(fetch(server.port(),
                          proxied_get("http://live.example.test/other", "live.example.test"))
                        .text),
            "<p>other</p>");
  // Sent to the server directly, the path alone, recorded in full.
  fetch(server.port(), proxied_get("/direct", "127.0.0.1"));

  // The server puts the full URL together from the Host header and the path.
  EXPECT_TRUE(server.wait_for_request("http://127.0.0.1/direct", 5s));
  // Compared as a whole list, so the order of the requests and the query string are checked too.
  EXPECT_EQ(server.requested_urls(), (std::vector<std::string>{"http://live.example.test/tv?c=1",
                                                               "http://live.example.test/other",
                                                               "http://127.0.0.1/direct"}));
  const auto first = server.requests().front();
  EXPECT_EQ(first.method, "GET");
  // The request sent "User-Agent"; the lookup is in lower case, as header names do not depend on
  // case.
  EXPECT_EQ(first.headers.at("user-agent"), "self-test");
}

TEST(SupportPageServer, RefusesOrResetsWhenToldAndNeverTunnels) {
  PageServer server;
  server.set_reply(Reply::BadGateway);
  const auto refused = fetch(server.port(), proxied_get("http://a.test/", "a.test"));
  EXPECT_EQ(refused.text.rfind("HTTP/1.1 502 ", 0), 0u) << refused.text;

  server.set_reply(Reply::Reset);
  const auto reset = fetch(server.port(), proxied_get("http://b.test/", "b.test"));
  // A reset must cut the connection with nothing sent. An empty text alone would also fit a normal
  // close, so the error is checked as well.
  EXPECT_EQ(reset.text, "");
  EXPECT_EQ(reset.error, ECONNRESET);

  // Back to serving pages, so the refusal that follows comes from the CONNECT method and not from
  // the reply set earlier.
  server.set_reply(Reply::Page);
  const auto tunnel =
      fetch(server.port(), "CONNECT c.test:443 HTTP/1.1\r\nHost: c.test:443\r\n\r\n");
  EXPECT_EQ(tunnel.text.rfind("HTTP/1.1 502 ", 0), 0u) << tunnel.text;

  // Requests are recorded even when they are refused or reset. A CONNECT names a host and port
  // instead of a URL and is recorded that way.
  EXPECT_EQ(server.requested_urls(),
            (std::vector<std::string>{"http://a.test/", "http://b.test/", "c.test:443"}));
}

TEST(SupportWaitUntil, StopsAtTheConditionOrTheBound) {
  int calls = 0;
  // The condition holds on the third call. The exact count shows that polling stops there and does
  // not ask once more.
  EXPECT_TRUE(wait_until([&] { return ++calls == 3; }, 5s, 1ms));
  EXPECT_EQ(calls, 3);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_until([] { return false; }, 50ms, 5ms));
  // Only the lower bound is checked, since a busy machine may stretch the wait by any amount.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
}

// A process whose name holds spaces and parentheses, read while it runs and after it ended.
TEST(SupportProc, ReadsAProcessStateAndForgetsItOnceGone) {
  // The pid in the folder's name keeps test programs that run at the same time apart.
  const auto folder =
      std::filesystem::temp_directory_path() / ("proc-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // The kernel takes a process's name from its program file. A closing parenthesis followed by a
  // space would mislead a parser that ends the name at the first one.
  const auto program = folder / "a (b) c";
  std::filesystem::copy_file("/bin/sleep", program,
                             std::filesystem::copy_options::overwrite_existing);
  std::optional<pid_t> pid;
  {
    ChildOptions options;
    options.argv = {program.string(), "300"};
    ChildProcess child(std::move(options));
    pid = child.pid();
    // Between fork and exec a child still carries its parent's name, so the new name may take a
    // moment to appear.
    ASSERT_TRUE(wait_until(
        [&] {
          auto stat = process_stat(*pid);
          return stat && stat->name == "a (b) c";
        },
        10s));
    const auto stat = process_stat(*pid);
    EXPECT_EQ(stat->parent, getpid());
    EXPECT_EQ(stat->group, *pid) << "a child leads a group of its own";
    EXPECT_NE(stat->state, 'Z');
    const auto all = all_processes();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto& p) { return p.pid == *pid; }));
    // Ends the child while its object still exists; the check after the block then needs the pid
    // alone.
    child.terminate();
  }
  // A zombie would still have an entry, so an empty result shows that the child was also reaped.
  EXPECT_FALSE(process_stat(*pid));
  std::filesystem::remove_all(folder);
}

TEST(SupportProc, ReadsStatusFieldsCpuTimeAndDescriptors) {
  const auto self = proc_dir(getpid());
  EXPECT_GT(status_value(self, "VmRSS").value_or(0), 0);
  // "VmRS" is the start of a field that does exist, so a plain prefix match would wrongly find a
  // value.
  EXPECT_FALSE(status_value(self, "VmRS")) << "a field matches by its whole name";
  EXPECT_FALSE(status_value(self, "NoSuchField"));
  // No process has a directory under pid 0, so this covers a status file that cannot be opened.
  EXPECT_FALSE(status_value(proc_dir(0), "VmRSS"));

  // Some CPU time, then the kernel's two counters agree within a few clock ticks.
  volatile unsigned long spin = 0;
  rusage usage{};
  // Runs until 300 ms of user time have been used, well above the tolerance below, so a counter
  // stuck at zero would fail. volatile keeps the compiler from removing the loop.
  do {
    for (int i = 0; i < 1000000; ++i) spin = spin + 1;
    getrusage(RUSAGE_SELF, &usage);
  } while (usage.ru_utime.tv_sec * 1000 + usage.ru_utime.tv_usec / 1000 < 300);
  const auto stat = process_stat(getpid());
  ASSERT_TRUE(stat);
  // Ticks become milliseconds through the system's rate: at 100 ticks a second, 30 ticks are 300
  // ms.
  const double ticks_ms =
      1000.0 * static_cast<double>(stat->cpu_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  // User and system time are added up, as the tick count is compared with the sum of both.
  const double usage_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  EXPECT_NEAR(ticks_ms, usage_ms, 100.0);

  const auto file =
      std::filesystem::temp_directory_path() / ("proc-fd-" + std::to_string(getpid()));
  {
    // Must stay open while the descriptors are listed; the block closes it before the file is
    // removed.
    std::ofstream open(file);
    const auto listed = open_descriptors(getpid());
    // Only the end of each entry is compared, so the descriptor's number, which the test cannot
    // know, does not matter.
    EXPECT_TRUE(
        std::any_of(listed.begin(), listed.end(),
                    [&](const std::string& d) { return d.ends_with(" -> " + file.string()); }))
        << listed.size() << " descriptors";
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace tavrin::test
