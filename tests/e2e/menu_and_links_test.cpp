// The pop-up menu of the title strip and the links to the maker's web site, from outside; the
// user's default browser is a recorder registered for the HTTP scheme.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "player.h"
#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kMakerSiteUrl = "http://orlek.example";
constexpr XKeySym kEscape = 0xFF1B;

class MenuAndLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    register_http_recorder(folder, log);
    server.set_reply(Reply::Reset);
    player.emplace(start_player(folder, display, server));
    ASSERT_TRUE(server.wait_for_request(kLiveChannelUrl, 40s)) << player->stderr_text();
    // The fade-in has ended once the page is asked for; the cover goes when the load has failed
    // (its gradient is dark grey here; what the browser shows for the failure is light).
    ASSERT_TRUE(wait_until(
        [&] {
          const auto p = x.pixel_at(102 + 100, 106 + 300);
          return p.red > 200 && p.green > 200 && p.blue > 200;
        },
        20s))
        << "the cover stayed";
  }

  std::vector<std::string> opened() { return read_lines(log); }
  // Opens the about window through the pop-up menu's second entry.
  std::optional<XWindow> open_about() {
    x.move_pointer(400, 126);
    x.button_press(3);
    x.button_release(3);
    if (!wait_until([&] { return window_at(x, 403, 129); }, 20s)) return std::nullopt;
    x.click(430, 169);
    return x.wait_for_window_titled("关于...", 10s);
  }

  TestDisplay display;
  PageServer server;
  PlayerFolder folder;
  fs::path log = folder.path() / "opened.log";
  XClient x{display.name()};
  std::optional<ChildProcess> player;
};

TEST_F(MenuAndLinks, ARightPressOnTheStripPopsUpTheMenuAtThePointer) {
  for (auto [px, py] : {std::pair{400, 126}, {112, 118}, {700, 110}}) {  // strip, icon, hot area
    x.move_pointer(px, py);
    x.button_press(3);
    x.button_release(3);
    ASSERT_TRUE(wait_until([&] { return window_at(x, px + 3, py + 3); }, 20s)) << px << "," << py;
    x.key_tap(kEscape);  // dismissed: nothing happens
    ASSERT_TRUE(wait_until([&] { return !window_at(x, px + 3, py + 3); }, 20s));
  }
  EXPECT_TRUE(opened().empty());
  EXPECT_FALSE(player->wait_for_exit(200ms));
  // The first entry, "更新升级", opens the maker's site.
  x.move_pointer(400, 126);
  x.button_press(3);
  x.button_release(3);
  ASSERT_TRUE(wait_until([&] { return window_at(x, 403, 129); }, 5s));
  x.click(430, 143);
  EXPECT_TRUE(wait_until([&] { return opened() == std::vector<std::string>{kMakerSiteUrl}; }, 10s));
}

TEST_F(MenuAndLinks, ARightPressOnAButtonOpensNothing) {
  x.move_pointer(102 + 796, 106 + 21);
  x.button_press(3);
  x.button_release(3);
  EXPECT_FALSE(wait_until([&] { return window_at(x, 102 + 799, 106 + 24); }, 1s));
}

TEST_F(MenuAndLinks, EachPressOnTheHotAreaOpensTheSiteOnceAndMovesNothing) {
  for (int i = 0; i < 3; ++i) {
    x.click(102 + 600, 106 + 16);
    wait_until([] { return false; }, 600ms);  // apart: not a double click
  }
  EXPECT_TRUE(wait_until([&] { return opened().size() == 3; }, 10s));
  EXPECT_EQ(opened(), (std::vector<std::string>(3, kMakerSiteUrl)));
  auto main = main_window_of(x, player->pid(), Visibility::Viewable);
  ASSERT_TRUE(main);
  EXPECT_EQ(x.geometry(*main), (Rect{102, 106, 820, 556}));
}

// Centred on the whole screen with its frame, topmost, owned by the main window, opened once.
TEST_F(MenuAndLinks, TheAboutWindowOpensCentredOwnedAndOnlyOnce) {
  auto about = open_about();
  ASSERT_TRUE(about) << player->stderr_text();
  EXPECT_EQ(x.geometry(*about, Frame::Included), (Rect{308, 243, 408, 282}));
  auto state = x.net_wm_state(*about);
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
  auto owner = x.transient_for(*about);
  ASSERT_TRUE(owner);
  EXPECT_TRUE(x.title(*owner).value_or("").starts_with(kMainTitlePrefix));

  // The picture with its black shadow strips, on the skin's face colour.
  auto client = x.geometry(*about);
  ASSERT_TRUE(client);
  auto at = [&](int cx, int cy) { return x.pixel_at(client->x + cx, client->y + cy); };
  EXPECT_TRUE(wait_until([&] { return at(188, 60) == Rgb{0, 0, 0}; }, 20s)) << "right shadow";
  EXPECT_EQ(at(100, 116), (Rgb{0, 0, 0})) << "bottom shadow";
  EXPECT_EQ(at(398, 12), (Rgb{0xa4, 0xb0, 0xc0})) << "the skin's face colour";
  EXPECT_NE(at(96, 40), (Rgb{0xa4, 0xb0, 0xc0}));
  EXPECT_NE(at(96, 40), (Rgb{0, 0, 0})) << "the picture shows";

  // Chosen again: the open window is brought to the front, no second one.
  auto again = open_about();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *about);
  EXPECT_EQ(x.windows_titled("关于...", Visibility::Viewable).size(), 1u);

  // Its link opens the maker's site and moves nothing.
  x.click(client->x + 20, client->y + 216);
  EXPECT_TRUE(wait_until([&] { return opened() == std::vector<std::string>{kMakerSiteUrl}; }, 10s));
  EXPECT_EQ(x.geometry(*about, Frame::Included), (Rect{308, 243, 408, 282}));
}

// Dragged by its shadow strip, closed with Esc (which asks nothing), built anew centred.
TEST_F(MenuAndLinks, TheAboutWindowMovesClosesWithEscAndComesBackCentred) {
  auto about = open_about();
  ASSERT_TRUE(about);
  auto client = x.geometry(*about);
  ASSERT_TRUE(client);
  x.move_pointer(client->x + 188, client->y + 60);
  x.button_press(1);
  for (int step = 1; step <= 10; ++step) {
    x.move_pointer(client->x + 188 + 5 * step, client->y + 60 + 4 * step);
    wait_until([] { return false; }, 20ms);
  }
  x.button_release(1);
  EXPECT_TRUE(wait_until(
      [&] {
        return x.geometry(*about, Frame::Included) == Rect{358, 283, 408, 282};
      },
      20s))
      << "the shadow strip drags the window";
  // The window manager's move ends with the release, and with it its grab; a key before that
  // would end the move.
  EXPECT_TRUE(wait_until([&] { return !x.pointer_grabbed_elsewhere(); }, 20s));

  x.key_tap(kEscape);
  EXPECT_TRUE(
      wait_until([&] { return x.windows_titled("关于...", Visibility::Any).empty(); }, 20s));
  EXPECT_FALSE(
      wait_until([&] { return !x.windows_titled("退出", Visibility::Viewable).empty(); }, 1s))
      << "Esc in the about window asked the exit question";
  EXPECT_FALSE(player->wait_for_exit(100ms));

  auto reopened = open_about();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(x.geometry(*reopened, Frame::Included), (Rect{308, 243, 408, 282}));
}

// The about window goes and comes back with its owner, and the exit question covers it too.
TEST_F(MenuAndLinks, TheAboutWindowFollowsItsOwnerAndTheExitEndsBoth) {
  auto about = open_about();
  ASSERT_TRUE(about);
  const auto where = x.geometry(*about, Frame::Included);
  x.click(102 + 764, 106 + 20);  // "⊥": minimise the main window
  EXPECT_TRUE(wait_until([&] { return !x.is_viewable(*about); }, 20s)) << "stayed on the screen";
  // Restored as from the task bar: the window manager's own activation of the main window.
  auto main = main_window_of(x, player->pid());
  ASSERT_TRUE(main);
  ChildOptions restore;
  restore.argv = {"wmctrl", "-i", "-a", std::to_string(*main)};
  restore.environment = {{"DISPLAY", display.name()}};
  ASSERT_TRUE(ChildProcess(std::move(restore)).wait_for_exit(10s));
  EXPECT_TRUE(wait_until([&] { return x.is_viewable(*about); }, 20s)) << "did not come back";
  EXPECT_EQ(x.geometry(*about, Frame::Included), where);

  // "退出" from the menu: the question; OK ends the program, the about window with it.
  x.move_pointer(400, 126);
  x.button_press(3);
  x.button_release(3);
  ASSERT_TRUE(wait_until([&] { return window_at(x, 403, 129); }, 20s));
  x.click(430, 193);
  ASSERT_TRUE(x.wait_for_window_titled("退出", 10s));
  x.key_tap(0xFF0D);  // Return: OK
  auto status = player->wait_for_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << status->describe();
  EXPECT_TRUE(x.windows_titled("关于...", Visibility::Any).empty());
}

}  // namespace
}  // namespace tavrin::test
