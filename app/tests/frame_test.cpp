// The main window's frame on a screen of the size the command line gives, driven in-process
// on a private display: layout, the bottom margin, minimise, the maximise toggle.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "handlers.h"
#include "program.h"
#include "runtime/runtime.h"
#include "test_support/test_display.h"
#include "test_support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using runtime::prop::kLeft;
using runtime::prop::kTop;
using tavrin::kMainWindow;

int screen_width = 1024;
int screen_height = 768;
bool window_manager = true;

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
  EXPECT_EQ(geometry(kMainWindow), (Geometry{expected_left(), top, 820, 556}));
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
    EXPECT_TRUE(settle([&] { return runtime::read(kMainWindow, kTop) == c.expected_top; }))
        << "top " << c.top << " became " << runtime::read(kMainWindow, kTop);
    EXPECT_EQ(runtime::read(kMainWindow, kLeft), c.left);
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
      return geometry(kMainWindow) == r &&
             runtime::read(tavrin::kCloseButton, kLeft) == screen_width - 36;
    })) << geometry(kMainWindow);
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

// The screen size comes first on the command line ("1024x768"), then, if given,
// "--no-window-manager"; the display is the test's own.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) std::sscanf(argv[1], "%dx%d", &screen_width, &screen_height);
  window_manager = !(argc > 2 && std::string(argv[2]) == "--no-window-manager");
  using tavrin::test::WindowManager;
  tavrin::test::TestDisplay display(
      {.width = screen_width,
       .height = screen_height,
       .window_manager = window_manager ? WindowManager::Openbox : WindowManager::Off});
  setenv("DISPLAY", display.name().c_str(), 1);
  return RUN_ALL_TESTS();
}
