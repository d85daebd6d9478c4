// The main window's frame on a screen of the size the command line gives, driven in-process
// on a private display: layout, the bottom margin, minimise, the maximise toggle. The screen
// may be a primary monitor away from the root's origin beside another one: every rule then
// holds relative to the primary, which is also where the window is seen from outside.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "handlers.h"
#include "program.h"
#include "runtime/runtime.h"
#include "test_support/test_display.h"
#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace {

using namespace std::chrono_literals;
using runtime::prop::kLeft;
using runtime::prop::kTop;
using tavrin::kMainWindow;

// The primary monitor: its size is the screen's, its origin where the screen lies on the root.
int screen_width = 1024;
int screen_height = 768;
tavrin::test::Rect primary{0, 0, 1024, 768};
bool window_manager = true;
std::string display_name;

struct Geometry {
  int left, top, width, height;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};
std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << "(" << g.left << ", " << g.top << ", " << g.width << " x " << g.height << ")";
}

Geometry geometry(runtime::ObjectRef ref) {
  using namespace runtime::prop;
  return {runtime::read(ref, kLeft), runtime::read(ref, kTop), runtime::read(ref, kWidth),
          runtime::read(ref, kHeight)};
}

// Pumps until the condition holds: moves and size changes come back from the window manager.
bool settle(const std::function<bool()>& condition) {
  return tavrin::test::wait_until(
      [&] {
        runtime::process_pending_events();
        return condition();
      },
      5s);
}

// Where the main window lies on the root window, as the X server has it, frame included.
std::optional<tavrin::test::Rect> seen_from_outside() {
  tavrin::test::XClient x(display_name);
  for (auto w : x.windows_of_pid(getpid(), tavrin::test::Visibility::Any)) {
    if (x.title(w).value_or("").starts_with("Tavrin网络电视 V1.0"))
      return x.geometry(w, tavrin::test::Frame::Included);
  }
  return std::nullopt;
}

// Both views of the window, for a failure's message.
std::string both_views() {
  std::ostringstream out;
  out << "the runtime reads " << geometry(kMainWindow);
  if (auto r = seen_from_outside())
    out << ", the server has (" << r->x << ", " << r->y << ", " << r->width << " x " << r->height
        << ")";
  return out.str();
}

// The window's rectangle read from the runtime, and the same rectangle on the root window.
bool placed_at(const Geometry& g) {
  const tavrin::test::Rect on_root{primary.x + g.left, primary.y + g.top, g.width, g.height};
  return geometry(kMainWindow) == g && seen_from_outside() == on_root;
}

class Frame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto program = tavrin::describe_program();
    // The window is shown at once: the fades and the page are not this test's subject.
    program.handlers["OnMainWindowCreated"] = [](const runtime::EventArgs&) {
      runtime::write(kMainWindow, runtime::prop::kVisible, 1);
      return runtime::HandlerResult::None;
    };
    runtime::start_up(std::move(program));
    runtime::load_window(kMainWindow);
    settle([] { return false; });  // let the window manager map it
  }
  int expected_left() const { return (screen_width - 820) / 2; }
};

TEST_F(Frame, TheLoadKeepsTheBottomMarginThenLaysOut) {
  // Centred, then lifted during the load wherever the bottom edge passes the limit.
  const int centred_top = (screen_height - 556) / 2;
  const int limit = screen_height - 30 - 556;
  const int top = std::min(centred_top, limit);
  EXPECT_TRUE(settle([&] { return placed_at({expected_left(), top, 820, 556}); })) << both_views();
  EXPECT_EQ(geometry(tavrin::kTitleStrip), (Geometry{0, 0, 820, 36}));
  EXPECT_EQ(geometry(tavrin::kBrowser), (Geometry{0, 36, 820, 520}));
  EXPECT_EQ(geometry(tavrin::kCoverLabel), (Geometry{0, 36, 820, 520}));
  EXPECT_EQ(geometry(tavrin::kCloseButton), (Geometry{784, 9, 24, 24}));
  EXPECT_EQ(geometry(tavrin::kMinimiseButton), (Geometry{754, 8, 24, 24}));
  EXPECT_EQ(geometry(tavrin::kMaximiseButton), (Geometry{724, 8, 24, 24}));
}

TEST_F(Frame, AMoveDownIsUndoneToTheLimitAndOnlyTheBottomIsGuarded) {
  const int limit = screen_height - 30 - 556;
  struct Case {
    int left, top, expected_top;
  };
  const Case cases[] = {
      {-200, limit, limit},      // exactly at the limit: left alone
      {-200, limit + 1, limit},  // one pixel lower: up by one
      {screen_width - 100, limit + 250, limit},
      {40, -300, -300},  // above the screen: left there
  };
  for (const auto& c : cases) {
    runtime::write(kMainWindow, kLeft, c.left);
    runtime::write(kMainWindow, kTop, c.top);
    EXPECT_TRUE(settle([&] {
      return placed_at({c.left, c.expected_top, 820, 556});
    })) << "top "
        << c.top << ": " << both_views();
  }
}

TEST_F(Frame, TheMaximiseToggleTakesTheScreenLiftedByTheMargin) {
  // openbox holds an undecorated window of the screen's size as a full-screen one, at the
  // origin and at that size; the toggle's rectangles are seen where no window manager decides.
  if (window_manager) GTEST_SKIP() << "run without a window manager";
  const Geometry full{0, -30, screen_width, screen_height};
  const std::pair<bool, Geometry> expected[] = {{true, full}, {false, full}, {true, full}};
  for (const auto& [flag, rect] : expected) {
    tavrin::ToggleMaximise();
    EXPECT_EQ(tavrin::IsMaximised, flag);
    EXPECT_TRUE(settle([&, r = rect] {
      return placed_at(r) && runtime::read(tavrin::kCloseButton, kLeft) == screen_width - 36;
    })) << both_views();
    EXPECT_EQ(geometry(tavrin::kBrowser), (Geometry{0, 36, screen_width, screen_height - 36}));
    EXPECT_EQ(runtime::read(tavrin::kMinimiseButton, kLeft), screen_width - 66);
    EXPECT_EQ(runtime::read(tavrin::kMaximiseButton, kLeft), screen_width - 96);
    EXPECT_EQ(runtime::read(kMainWindow, runtime::prop::kPosition), 0);
  }
}

TEST_F(Frame, MinimiseAndRestore) {
  if (!window_manager) GTEST_SKIP() << "minimising needs a window manager";
  const auto before = geometry(kMainWindow);
  tavrin::MinimiseMainWindow();
  EXPECT_TRUE(settle([] { return runtime::read(kMainWindow, runtime::prop::kPosition) == 2; }));
  runtime::write(kMainWindow, runtime::prop::kPosition, 0);
  EXPECT_TRUE(settle([] { return runtime::read(kMainWindow, runtime::prop::kPosition) == 0; }));
  EXPECT_TRUE(settle([&] { return geometry(kMainWindow) == before; })) << geometry(kMainWindow);
  EXPECT_EQ(runtime::read(tavrin::kCloseButton, kLeft), 784);
}

}  // namespace

// The screen size comes first on the command line ("1024x768"); then, if given, the primary
// monitor's rectangle on that screen and the rectangle of a second monitor beside it
// ("--monitors=1024x768+640+312,640x480+0+0"), and "--no-window-manager". The display is the
// test's own.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using tavrin::test::Monitor;
  using tavrin::test::WindowManager;
  tavrin::test::DisplayOptions options;
  if (argc > 1) std::sscanf(argv[1], "%dx%d", &options.width, &options.height);
  primary = {0, 0, options.width, options.height};
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    tavrin::test::Rect other;
    if (arg == "--no-window-manager") {
      window_manager = false;
    } else if (std::sscanf(arg.c_str(), "--monitors=%dx%d+%d+%d,%dx%d+%d+%d", &primary.width,
                           &primary.height, &primary.x, &primary.y, &other.width, &other.height,
                           &other.x, &other.y) == 8) {
      options.monitors = {Monitor{primary, true}, Monitor{other, false}};
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  screen_width = primary.width;
  screen_height = primary.height;
  options.window_manager = window_manager ? WindowManager::Openbox : WindowManager::Off;
  tavrin::test::TestDisplay display(options);
  display_name = display.name();
  setenv("DISPLAY", display_name.c_str(), 1);
  return RUN_ALL_TESTS();
}
