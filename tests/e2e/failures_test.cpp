// What the player does when the outside fails it: an engine library that loads but fails the
// program, damaged form data in the executable, a page that fails, the web view's process
// killed while a page is shown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "player.h"
#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr XKeySym kEscape = 0xFF1B;
constexpr XKeySym kReturn = 0xFF0D;

bool light(Rgb p) { return p.red > 200 && p.green > 200 && p.blue > 200; }

// Replaces every occurrence of one byte string in a file by another of the same length;
// returns how many there were.
int patch_file(const fs::path& file, std::string_view from, std::string_view to) {
  auto bytes = read_bytes(file);
  int count = 0;
  for (auto at = bytes.begin();
       (at = std::search(at, bytes.end(), from.begin(), from.end())) != bytes.end();
       at += static_cast<long>(from.size()), ++count)
    std::copy(to.begin(), to.end(), at);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  return count;
}

// Every entry of a player's folder with the contents of its files (the home folder left out:
// the toolkit keeps its caches there), to tell that a run changed nothing.
std::map<fs::path, std::vector<std::uint8_t>> contents(const PlayerFolder& folder) {
  std::map<fs::path, std::vector<std::uint8_t>> entries;
  for (auto it = fs::recursive_directory_iterator(folder.path());
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == folder.path() / "home") {
      it.disable_recursion_pending();
      continue;
    }
    entries[it->path()] =
        it->is_regular_file() ? read_bytes(it->path()) : std::vector<std::uint8_t>{};
  }
  return entries;
}

// The program's own files damaged: an engine beside it that loads but cannot serve it, or form
// data damaged in the executable. The start ends with the fatal error before any window of the
// program is seen, and nothing in its folder changes.
TEST(Failures, DamagedFilesOfTheProgramAreFatalAtStart) {
  struct Case {
    const char* what;
    std::function<void(const PlayerFolder&)> damage;
    const char* text;
  };
  const auto engine = [](const char* file) {
    return [file](const PlayerFolder& folder) { fs::copy_file(file, folder.engine_file()); };
  };
  const auto forms = [](std::string_view from, std::string_view to) {
    return [from, to](const PlayerFolder& folder) {
      ASSERT_EQ(patch_file(folder.executable(), from, to), 1);
    };
  };
  const Case cases[] = {
      {"an engine without a routine", engine(TAVRIN_ENGINE_WITHOUT_GLASS),
       "错误信息：无法找到指定DLL库文件“SkinEngine.dll”中的输出命令“SkinSetGlass”"},
      {"an engine that unbalances the stack", engine(TAVRIN_ENGINE_UNBALANCED),
       "运行时出错!\n\n错误代码：6\n\n错误信息：调用DLL命令“SkinAttachResource”后堆栈不平衡"},
      {"a window of an unknown type",
       forms("type=window\nid=0x52010001", "type=wimdow\nid=0x52010001"),
       "错误信息：载入窗口模板数据段出错!"},
      {"a broken group header", forms("\n[MainWindow]\n", "\n[MainWindow \n"),
       "错误信息：载入窗口模板数据段出错!"},
  };
  TestDisplay display;
  PageServer server;
  XClient x(display.name());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerFolder folder;
    c.damage(folder);
    if (HasFatalFailure()) return;
    const auto before = contents(folder);
    auto player = start_player(folder, display, server);
    expect_fatal_end(x, player, c.text);
    EXPECT_TRUE(contents(folder) == before) << "the run changed its folder";
  }
}

// No display to show a window on: the start window cannot be loaded, which is fatal; the box
// has nowhere to appear, so its text goes to the standard error stream alone.
TEST(Failures, WithoutADisplayTheStartEndsWithTheFatalText) {
  TestDisplay display;  // there, but not named to the player
  PageServer server;
  XClient x(display.name());
  PlayerFolder folder;
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"no display named", std::nullopt},
      {"a display with no server", (folder.path() / "no-server").string() + ":0"}};
  for (const auto& [what, name] : cases) {
    SCOPED_TRACE(what);
    const auto before = contents(folder);
    PlayerOptions options;
    options.environment = {{"DISPLAY", name}, {"WAYLAND_DISPLAY", std::nullopt}};
    auto player = start_player(folder, display, server, options);
    const auto status = player.wait_for_exit(60s);
    ASSERT_TRUE(status) << player.stderr_text();
    EXPECT_TRUE(status->exited_with(255)) << status->describe();
    const auto text = player.stderr_text();
    EXPECT_NE(text.find("运行时出错!\n\n错误信息：载入启动窗口失败\n"), std::string::npos) << text;
    EXPECT_LT(text.size(), 4096u) << text.substr(0, 4096);
    EXPECT_TRUE(contents(folder) == before) << "the run changed its folder";
    EXPECT_TRUE(x.windows_of_pid(player.pid(), Visibility::Any).empty());
  }
}

// Without /proc the program cannot tell where it lies: that is fatal at once, before any file
// is looked for or written (the engine's would land in the root folder).
TEST(Failures, AProgramThatCannotFindItsFolderEndsAtStart) {
  // A mount namespace of the player's own, with an empty /proc; the loader then cannot expand
  // the executable's run path either, so its libraries are named to it.
  const std::vector<std::string> hide_proc = {
      "unshare", "--mount", "--", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\""};
  {
    ChildOptions check;
    check.argv = {"unshare", "--mount", "--",
                  "sh",      "-c",      "mount -t tmpfs none /proc && ! test -e /proc/self"};
    check.output = Output::Capture;
    ChildProcess probe(std::move(check));
    const auto status = probe.wait_for_exit(30s);
    if (!status || !status->exited_with(0)) GTEST_SKIP() << "no mount namespace here";
  }
  TestDisplay display;
  PageServer server;
  XClient x(display.name());
  PlayerFolder folder;
  const auto before = contents(folder);
  PlayerOptions options;
  options.launcher = hide_proc;
  options.environment = {{"LD_LIBRARY_PATH", (folder.path() / "lib").string()}};
  auto player = start_player(folder, display, server, options);
  expect_fatal_end(x, player, "错误信息：取得程序运行目录失败");
  EXPECT_TRUE(contents(folder) == before) << "the run changed its folder";
  EXPECT_FALSE(fs::exists(fs::symlink_status("/SkinEngine.dll")));
}

// A read-only folder without the engine: the library that the system's search finds is used,
// and nothing is written.
TEST(Failures, AReadOnlyFolderUsesTheEngineTheSystemFinds) {
  TestDisplay display;
  PageServer server;
  server.set_reply(Reply::Reset);
  XClient x(display.name());
  PlayerFolder folder;
  const auto search = folder.path() / "search";
  fs::create_directory(search);
  fs::copy_file(TAVRIN_RECORDING_ENGINE, search / "SkinEngine.dll");
  const auto log = folder.path() / "home" / "engine.log";
  PlayerOptions options;
  options.environment = {{"LD_LIBRARY_PATH", search.string()},
                         {"TAVRIN_TEST_ENGINE_LOG", log.string()}};
  folder.make_read_only_for(options);
  auto player = start_player(folder, display, server, options);
  ASSERT_TRUE(server.wait_for_request(kLiveChannelUrl, 40s)) << player.stderr_text();
  EXPECT_TRUE(main_window_of(x, player.pid(), Visibility::Viewable));
  EXPECT_EQ(recorded_engine_calls(log), engine_calls_of_a_start());
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder.engine_file())));
}

// A proxy's 502 page, and a connection reset, which ends in load-failed and WebKit's own
// error page: either way the cover goes and what the browser shows for it is seen.
TEST(Failures, APageThatFailsStillUncoversTheBrowser) {
  const struct {
    const char* what;
    Reply reply;
  } cases[] = {{"a 502 reply", Reply::BadGateway}, {"a connection reset", Reply::Reset}};
  TestDisplay display;
  XClient x(display.name());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageServer server;
    server.set_reply(c.reply);
    PlayerFolder folder;
    auto player = start_player(folder, display, server);
    ASSERT_TRUE(server.wait_for_request(kLiveChannelUrl, 40s)) << player.stderr_text();
    // The cover's gradient is dark grey here; what the browser shows for the failure is light.
    EXPECT_TRUE(wait_until([&] { return light(x.pixel_at(102 + 100, 106 + 300)); }, 20s));
    EXPECT_FALSE(player.wait_for_exit(200ms));
  }
}

// An accessibility bus whose folder is gone (left by a session bus that outlived its runtime
// folder) stops the web process sandbox's bus proxy: the player says so and starts without
// the sandbox rather than end.
TEST(Failures, ABrokenAccessibilityBusLeavesTheSandboxOffAndThePlayerRunning) {
  TestDisplay display;
  PageServer server;
  server.set_page(kGreenPage);
  PlayerFolder folder;
  XClient x(display.name());
  PlayerOptions options;
  const auto gone = folder.path() / "gone" / "bus";
  options.environment = {{"AT_SPI_BUS_ADDRESS", "unix:path=" + gone.string()}};
  auto player = start_player(folder, display, server, options);
  ASSERT_TRUE(wait_until([&] { return green_page_shown(x); }, 40s)) << player.stderr_text();
  EXPECT_NE(player.stderr_text().find("the web process runs without a sandbox"), std::string::npos)
      << player.stderr_text();
  EXPECT_NE(player.stderr_text().find(gone.parent_path().string()), std::string::npos);
}

// A descriptor the launching program left open reaches neither the web process nor the
// network process.
TEST(Failures, ADescriptorLeftOpenByTheLauncherReachesNoHelper) {
  TestDisplay display;
  PageServer server;
  server.set_page(kGreenPage);
  PlayerFolder folder;
  XClient x(display.name());
  const auto secret = folder.path() / "launcher-secret";
  std::ofstream(secret) << "x";
  UniqueFd open_file(::open(secret.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(open_file);
  ChildOptions child;
  child.argv = {folder.executable().string()};
  child.environment = program_environment(display, server, folder.path() / "home");
  child.output = Output::Capture;
  child.pass_fds = {{open_file.get(), 9}};
  ChildProcess player(std::move(child));
  ASSERT_TRUE(wait_until([&] { return green_page_shown(x); }, 40s)) << player.stderr_text();
  const auto holds_it = [&](pid_t pid) {
    for (const auto& d : open_descriptors(pid))
      if (d.ends_with(" -> " + secret.string())) return true;
    return false;
  };
  EXPECT_TRUE(holds_it(player.pid())) << "the player itself keeps what it was given";
  int helpers = 0;
  for (const auto& p : running_in_group(player.pid())) {
    if (p.name != "WebKitWebProces" && p.name != "WebKitNetworkPr") continue;
    ++helpers;
    EXPECT_FALSE(holds_it(p.pid)) << p.name;
  }
  EXPECT_GE(helpers, 2);
}

TEST(Failures, TheFrameMenuAndQuestionOutliveTheWebProcess) {
  TestDisplay display;
  PageServer server;
  server.set_page(kGreenPage);
  PlayerFolder folder;
  XClient x(display.name());
  auto player = start_player(folder, display, server);
  ASSERT_TRUE(wait_until([&] { return green_page_shown(x); }, 40s)) << player.stderr_text();

  auto web = web_processes(player.pid());
  ASSERT_FALSE(web.empty());
  for (pid_t pid : web) kill(pid, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return web_processes(player.pid()).empty(); }, 10s));
  EXPECT_FALSE(player.wait_for_exit(500ms)) << "the player ended with its web process";

  // The pop-up menu still opens at the pointer.
  x.move_pointer(400, 126);
  x.button_press(3);
  x.button_release(3);
  EXPECT_TRUE(wait_until([&] { return window_at(x, 403, 129); }, 20s));
  x.key_tap(kEscape);
  EXPECT_TRUE(wait_until([&] { return !window_at(x, 403, 129); }, 20s));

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
