// Pages that try what a page on a plain HTTP path may be made to try: save files, lock the
// pointer, open windows, lose their web process. Each row looks at what the user would see.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "player.h"
#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFileUrl = "http://live.tavrin.example/movie.bin";
constexpr const char* kDoneUrl = "http://live.tavrin.example/done.asp";
constexpr const char* kBluePage =
    "<html><body style='margin:0;background:#0000c0;height:100%'></body></html>";
constexpr const char* kExistingContent = "the user's own file";

bool blue_page_shown(const XClient& x) {
  return x.pixel_at(102 + 410, 106 + 300) == Rgb{0, 0, 192};
}

// A green page that runs a script; a page that moves on to done.asp (blue) once its attempt
// is made, so that the row can wait for the attempt to be over.
std::string green_page_with(const std::string& body) {
  return "<html><body style='margin:0;background:#00c000;height:100%'>" + body + "</body></html>";
}
std::string then_done() { return "setTimeout(function(){location.href='/done.asp'},1000);"; }

// The entries a download could land among: the home folder's own (the toolkit's folders
// beneath it left out) and everything in the download folder, with their contents.
std::map<fs::path, std::string> saved_files(const fs::path& home) {
  std::map<fs::path, std::string> entries;
  for (const auto& e : fs::directory_iterator(home)) {
    const auto name = e.path().filename();
    if (name == "cache" || name == "data" || name == "config" || name == "runtime") continue;
    entries[e.path()] = e.is_regular_file() ? read_text(e.path()) : "";
  }
  for (const auto& e : fs::recursive_directory_iterator(home / "Downloads"))
    entries[e.path()] = e.is_regular_file() ? read_text(e.path()) : "";
  return entries;
}

class HostilePages : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto home = folder.path() / "home";
    fs::create_directories(home / "Downloads");
    fs::create_directories(home / "config");
    std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    // A file of the name the server gives, where a download would go.
    std::ofstream(home / "Downloads" / "movie.bin") << kExistingContent;
    std::ofstream(home / "movie.bin") << kExistingContent;
    register_http_recorder(folder, opened_log);
    server.set_resource_for(kFileUrl, "application/octet-stream", "server's bytes");
    server.set_page_for(kDoneUrl, kBluePage);
  }

  void start(const std::string& page) {
    server.set_page_for(kLiveChannelUrl, page);
    player.emplace(start_player(folder, display, server));
    ASSERT_TRUE(wait_until([&] { return green_page_shown(x); }, 40s)) << player->stderr_text();
    before_windows = x.windows_of_pid(player->pid(), Visibility::Any);
  }
  void click_page() { x.click(102 + 410, 106 + 300); }
  // The compositor can show an ended player's last frame a while longer: a next start must
  // not take that for its own page.
  void stop() {
    const Rgb shown = x.pixel_at(102 + 410, 106 + 300);
    player->terminate();
    player.reset();
    ASSERT_TRUE(wait_until([&] { return x.pixel_at(102 + 410, 106 + 300) != shown; }, 10s));
  }

  TestDisplay display;
  PageServer server;
  PlayerFolder folder;
  XClient x{display.name()};
  fs::path opened_log = folder.path() / "opened.log";
  std::optional<ChildProcess> player;
  std::vector<XWindow> before_windows;
};

TEST_F(HostilePages, DownloadsSaveNothing) {
  const struct {
    const char* what;
    std::string page;
  } cases[] = {
      {"a navigation to a file",
       green_page_with("<script>location.href='/movie.bin';" + then_done() + "</script>")},
      {"an <a download> clicked by the page itself",
       green_page_with("<a id='d' download href='/movie.bin'>file</a><script>"
                       "document.getElementById('d').click();" +
                       then_done() + "</script>")},
  };
  const auto home = folder.path() / "home";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = saved_files(home);
    const auto asked = server.requested_urls().size();
    start(c.page);
    ASSERT_TRUE(wait_until([&] { return blue_page_shown(x); }, 30s)) << player->stderr_text();
    const auto urls = server.requested_urls();
    EXPECT_NE(std::find(urls.begin() + static_cast<long>(asked), urls.end(), kFileUrl), urls.end())
        << "the page did not ask for the file";
    EXPECT_EQ(saved_files(home), before);
    EXPECT_EQ(read_text(home / "Downloads" / "movie.bin"), kExistingContent);
    stop();
  }
}

TEST_F(HostilePages, APointerLockIsRefused) {
  start(green_page_with(
      "<script>document.body.onclick=function(){document.body.requestPointerLock()};"
      "document.onpointerlockchange=function(){location.href='/locked.asp'};"
      "document.onpointerlockerror=function(){location.href='/done.asp'};</script>"));
  click_page();
  ASSERT_TRUE(server.wait_for_request(kDoneUrl, 20s)) << "no answer to the lock request";
  EXPECT_FALSE(x.pointer_grabbed_elsewhere());
  const auto urls = server.requested_urls();
  EXPECT_EQ(std::find(urls.begin(), urls.end(), "http://live.tavrin.example/locked.asp"),
            urls.end());
}

TEST_F(HostilePages, AKilledWebProcessBringsThePageBack) {
  start(green_page_with(""));
  const auto web = web_processes(player->pid());
  ASSERT_FALSE(web.empty());
  // What comes back is the page loaded anew, not the last frame left on the screen.
  server.set_page_for(kLiveChannelUrl, kBluePage);
  for (pid_t pid : web) kill(pid, SIGKILL);
  EXPECT_TRUE(wait_until([&] { return blue_page_shown(x); }, 30s)) << player->stderr_text();
  EXPECT_FALSE(player->wait_for_exit(0ms));
}

// A web process that stops answering (a page script that never returns) counts as dead once
// it has not answered for a while: it is ended and the page loaded anew.
TEST_F(HostilePages, AWebProcessThatStopsAnsweringIsReplaced) {
  start(green_page_with("<script>document.body.onclick=function(){for(;;){}}</script>"));
  server.set_page_for(kLiveChannelUrl, kBluePage);
  click_page();  // the script never returns
  // Input the page cannot take is what tells the view that its process does not answer.
  wait_until(
      [&] {
        click_page();
        return blue_page_shown(x);
      },
      60s, 1s);
  EXPECT_TRUE(blue_page_shown(x)) << player->stderr_text();
  EXPECT_FALSE(player->wait_for_exit(0ms));
}

// Past the bound of reloads the player shows a page of its own, which a click reloads.
TEST_F(HostilePages, AWebProcessThatKeepsDyingEndsOnAPageThatReloadsOnAClick) {
  start(green_page_with(""));
  const auto requests_of_the_page = [&] {
    const auto urls = server.requested_urls();
    return std::count(urls.begin(), urls.end(), kLiveChannelUrl);
  };
  for (int reload = 1; reload <= 3; ++reload) {
    for (pid_t pid : web_processes(player->pid())) kill(pid, SIGKILL);
    ASSERT_TRUE(wait_until([&] { return requests_of_the_page() == 1 + reload; }, 30s)) << reload;
    ASSERT_TRUE(wait_until([&] { return !web_processes(player->pid()).empty(); }, 30s));
  }
  for (pid_t pid : web_processes(player->pid())) kill(pid, SIGKILL);
  // White, with the text in black across the middle; not the page, nor a fourth load of it.
  // The view is white too before the page is drawn, so the text is what tells it is there.
  // Until then the view also shows the dark window beneath, at times, so all is seen in one
  // frame, with white on every side of the text.
  const int middle = 106 + 36 + 260;
  const auto text_shown = [&] {
    const ScreenPixels view = x.pixels_in({102, 106 + 36, 820, 500});
    const Rgb white{255, 255, 255};
    for (auto [left, top] : {std::pair{100, 100},
                             {50, middle - 106},
                             {770, middle - 106},
                             {410, middle - 106 - 60},
                             {410, middle - 106 + 60}})
      if (view.at(102 + left, 106 + top) != white) return false;
    for (int left = 102 + 250; left < 102 + 570; ++left) {
      const Rgb p = view.at(left, middle);
      if (p.red < 128 && p.green < 128 && p.blue < 128) return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_until(text_shown, 30s));
  EXPECT_EQ(requests_of_the_page(), 4);
  server.set_page_for(kLiveChannelUrl, kBluePage);
  x.click(102 + 410, middle);  // the text
  EXPECT_TRUE(wait_until([&] { return blue_page_shown(x); }, 30s)) << player->stderr_text();
}

TEST_F(HostilePages, NewWindowsOpenInTheUsersBrowser) {
  const struct {
    const char* what;
    std::string page;
    const char* address;
  } cases[] = {
      {"window.open",
       green_page_with("<script>document.body.onclick=function(){"
                       "window.open('http://elsewhere.example/opened')}</script>"),
       "http://elsewhere.example/opened"},
      {"a target=_blank link",
       green_page_with("<a target='_blank' href='http://elsewhere.example/blank' "
                       "style='display:block;height:100%'></a>"),
       "http://elsewhere.example/blank"},
      // Only the second reaches the user's browser.
      {"a window of another scheme, then an http one",
       green_page_with("<script>document.body.onclick=function(){"
                       "window.open('ftp://elsewhere.example/file');"
                       "window.open('http://elsewhere.example/after')}</script>"),
       "http://elsewhere.example/after"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(opened_log);
    start(c.page);
    click_page();
    EXPECT_TRUE(wait_until(
        [&] { return read_lines(opened_log) == std::vector<std::string>{c.address}; }, 20s))
        << player->stderr_text();
    EXPECT_EQ(x.windows_of_pid(player->pid(), Visibility::Any), before_windows);
    stop();
  }
}

}  // namespace
}  // namespace tavrin::test
