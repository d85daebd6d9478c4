// What the player does when the outside fails it: a page that fails, the web view's process
// killed while a page is shown.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "player.h"
#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

constexpr XKeySym kEscape = 0xFF1B;
constexpr XKeySym kReturn = 0xFF0D;

// The group's web processes, by the name the kernel shortens theirs to.
std::vector<pid_t> web_processes(pid_t group) {
  std::vector<pid_t> found;
  for (const auto& p : running_in_group(group))
    if (p.name == "WebKitWebProces") found.push_back(p.pid);
  return found;
}

bool light(Rgb p) { return p.red > 200 && p.green > 200 && p.blue > 200; }

TEST(Failures, APageThatFailsStillUncoversTheBrowser) {
  TestDisplay display;
  PageServer server;
  server.set_reply(Reply::BadGateway);
  PlayerFolder folder;
  XClient x(display.name());
  auto player = start_player(folder, display, server);
  ASSERT_TRUE(server.wait_for_request(kLiveChannelUrl, 40s)) << player.stderr_text();
  // The cover's gradient is dark grey here; what the browser shows for the failure is light.
  EXPECT_TRUE(wait_until([&] { return light(x.pixel_at(102 + 100, 106 + 300)); }, 20s));
  EXPECT_FALSE(player.wait_for_exit(200ms));
}

TEST(Failures, TheFrameMenuAndQuestionOutliveTheWebProcess) {
  TestDisplay display;
  PageServer server;
  server.set_page("<html><body style='margin:0;background:#00c000;height:100%'></body></html>");
  PlayerFolder folder;
  XClient x(display.name());
  auto player = start_player(folder, display, server);
  ASSERT_TRUE(wait_until(
      [&] {
        return x.pixel_at(102 + 410, 106 + 300) == Rgb{0, 192, 0};
      },
      40s))
      << player.stderr_text();

  auto web = web_processes(player.pid());
  ASSERT_FALSE(web.empty());
  for (pid_t pid : web) kill(pid, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return web_processes(player.pid()).empty(); }, 10s));
  EXPECT_FALSE(player.wait_for_exit(500ms)) << "the player ended with its web process";

  // The pop-up menu still opens at the pointer.
  x.move_pointer(400, 126);
  wait_until([] { return false; }, 300ms);
  x.button_press(3);
  x.button_release(3);
  EXPECT_TRUE(wait_until([&] { return window_at(x, 403, 129); }, 5s));
  x.key_tap(kEscape);
  EXPECT_TRUE(wait_until([&] { return !window_at(x, 403, 129); }, 5s));

  // The close button still asks, and OK still ends the program.
  x.click(102 + 796, 106 + 21);
  ASSERT_TRUE(x.wait_for_window_titled("退出", 10s));
  x.key_tap(kReturn);
  auto status = player.wait_for_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

}  // namespace
}  // namespace tavrin::test
