// Where the windows open on a screen of two monitors whose primary does not lie at the root's
// origin: a primary of 1920 x 1080 at (1280, 0) beside a monitor of 1280 x 720 at (0, 0). The
// screen the windows are centred on is the primary, wherever it lies.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "player.h"
#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

constexpr Rect kPrimary{1280, 0, 1920, 1080};

TEST(Placement, SplashMainAndAboutWindowAreCentredOnThePrimaryMonitor) {
  TestDisplay display(
      {.width = 3200, .height = 1080, .monitors = {{kPrimary, true}, {{0, 0, 1280, 720}, false}}});
  PageServer server;
  server.set_reply(Reply::Reset);
  PlayerFolder folder;
  XClient x(display.name());
  auto player = start_player(folder, display, server);

  auto splash = x.wait_for_window_titled(kSplashTitle, 30s);
  ASSERT_TRUE(splash) << player.stderr_text();
  // (1920 - 250) / 2, (1080 - 160) / 2 from the primary's top-left.
  EXPECT_EQ(x.geometry(*splash, Frame::Included), (Rect{1280 + 835, 460, 250, 160}));

  ASSERT_TRUE(server.wait_for_request(kLiveChannelUrl, 30s)) << player.stderr_text();
  auto main = main_window_of(x, player.pid(), Visibility::Viewable);
  ASSERT_TRUE(main);
  const Rect main_rect{1280 + 550, 262, 820, 556};
  EXPECT_EQ(x.geometry(*main, Frame::Included), main_rect);

  // The pop-up menu opens at the pointer, its second entry opens the about window.
  const int px = main_rect.x + 298;
  const int py = main_rect.y + 20;
  x.move_pointer(px, py);
  x.button_press(3);
  x.button_release(3);
  ASSERT_TRUE(wait_until([&] { return window_at(x, px + 3, py + 3); }, 10s))
      << "no menu at the pointer";
  x.click(px + 30, py + 43);
  auto about = x.wait_for_window_titled("关于...", 10s);
  ASSERT_TRUE(about);
  // (1920 - 408) / 2, (1080 - 282) / 2.
  EXPECT_TRUE(wait_until(
      [&] {
        return x.geometry(*about, Frame::Included) == Rect{1280 + 756, 399, 408, 282};
      },
      5s));
  EXPECT_EQ(x.geometry(*main, Frame::Included), main_rect) << "the main window moved";
}

}  // namespace
}  // namespace tavrin::test
