// The start as a user sees it: the splash, the main window, the page, the engine file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player.h"
#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;

std::string dos_attributes(const fs::path& file) {
  char value[32] = {};
  ssize_t n = lgetxattr(file.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : "";
}

bool opaque(XClient& x, XWindow w) {
  auto o = x.opacity(w);
  return !o || *o == 0xFFFFFFFFu;
}

TEST(StartRoad, FirstStartShowsSplashThenMainWindowThenThePage) {
  TestDisplay display;
  PageServer server;
  server.set_page(kGreenPage);
  PlayerFolder folder;
  XClient x(display.name());
  auto player = start_player(folder, display, server);

  // The splash: centred, rounded, topmost, no task-bar button, owned by the main window.
  auto splash = x.wait_for_window_titled(kSplashTitle, kStartTimeout);
  ASSERT_TRUE(splash) << player.stderr_text();
  EXPECT_EQ(x.geometry(*splash, Frame::Included), (Rect{387, 304, 250, 160}));
  auto shape = x.shape_rectangles(*splash);
  EXPECT_GT(shape.size(), 4u);
  for (const auto& r : shape) EXPECT_FALSE(r.x == 0 && r.y == 0) << "the corner is cut off";
  auto state = x.net_wm_state(*splash);
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
  auto main = main_window_of(x, player.pid());
  ASSERT_TRUE(main);
  EXPECT_EQ(x.transient_for(*splash), main);

  // The engine file, written before the splash was loaded: the block's bytes, hidden alone.
  ASSERT_TRUE(fs::is_regular_file(folder.engine_file()));
  EXPECT_EQ(read_bytes(folder.engine_file()), engine_block());
  EXPECT_EQ(dos_attributes(folder.engine_file()), "0x2");
  struct stat written {};
  ASSERT_EQ(stat(folder.engine_file().c_str(), &written), 0);

  // Until the page has been asked for: the main window is never shown over a visible splash,
  // and the navigation starts only once it is opaque.
  bool page_asked = wait_until(
      [&] {
        bool asked = !server.requested_urls().empty();
        if (x.is_viewable(*main)) {
          auto splash_opacity = x.opacity(*splash);
          bool splash_there = x.is_viewable(*splash);
          EXPECT_TRUE(!splash_there || (splash_opacity && *splash_opacity == 0))
              << "the main window shows over the visible splash";
        }
        if (asked) {
          EXPECT_TRUE(opaque(x, *main)) << "navigated before the fade-in ended";
        }
        return asked;
      },
      kStartTimeout, 2ms);
  ASSERT_TRUE(page_asked);
  EXPECT_EQ(server.requested_urls().front(), kLiveChannelUrl);
  EXPECT_FALSE(x.is_viewable(*splash));

  // The main window: centred on 1024 x 768, borderless, 820 x 556; the cover goes and the page
  // shows below the strip.
  EXPECT_EQ(x.geometry(*main, Frame::Included), (Rect{102, 106, 820, 556}));
  EXPECT_TRUE(wait_until([&] { return green_page_shown(x); }, 20s));
  EXPECT_EQ(x.pixel_at(102 + 400, 106 + 18), (Rgb{0, 0, 0})) << "the strip is black";

  // The page runs in the web process sandbox: a process namespace other than the player's.
  EXPECT_EQ(player.stderr_text().find("without a sandbox"), std::string::npos)
      << player.stderr_text();
  const auto web = web_processes(player.pid());
  ASSERT_FALSE(web.empty());
  const auto pid_namespace = [](pid_t pid) {
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid");
  };
  for (pid_t pid : web) EXPECT_NE(pid_namespace(pid), pid_namespace(player.pid()));

  // Written once: nothing touched it afterwards.
  struct stat later {};
  ASSERT_EQ(stat(folder.engine_file().c_str(), &later), 0);
  EXPECT_EQ(later.st_ino, written.st_ino);
  EXPECT_EQ(later.st_mtim.tv_nsec, written.st_mtim.tv_nsec);
}

TEST(StartRoad, SkinAndGlassComeFirstWhileOnlyTheHiddenMainWindowExists) {
  TestDisplay display;
  PageServer server;
  server.set_page(kGreenPage);
  PlayerFolder folder;
  // A present engine file, whatever it is, is used as it stands.
  fs::copy_file(TAVRIN_RECORDING_ENGINE, folder.engine_file());
  const auto before = read_bytes(folder.engine_file());
  const auto log = folder.path() / "engine.log";
  XClient x(display.name());
  auto player = start_player(folder, display, server,
                             {.environment = {{"TAVRIN_TEST_ENGINE_LOG", log.string()}}});
  ASSERT_TRUE(server.wait_for_request(kLiveChannelUrl, kStartTimeout)) << player.stderr_text();

  EXPECT_EQ(recorded_engine_calls(log), engine_calls_of_a_start());
  EXPECT_EQ(read_bytes(folder.engine_file()), before);
  EXPECT_EQ(dos_attributes(folder.engine_file()), "") << "a present file's attributes stay";
}

// Makes a socket's entry under the name; the socket itself is closed again.
void make_socket_entry(const fs::path& path) {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(s);
}

// An engine entry that is no loadable library, one that someone else could have planted or
// changed, or one that cannot be written: the start ends with the fatal error before any
// window of the program is seen, the entry is never run, and nothing on disk changes.
TEST(StartRoad, AnEngineThatCannotBeLoadedIsFatal) {
  enum class Setup {
    Damaged,
    Directory,
    PlantedLink,
    Fifo,
    Socket,
    ForeignOwner,
    GroupWritable,
    OthersWritable,
    ReadOnlyFolder
  };
  std::vector<std::pair<const char*, Setup>> cases = {
      {"damaged file", Setup::Damaged},
      {"directory", Setup::Directory},
      {"planted link", Setup::PlantedLink},
      {"named pipe", Setup::Fifo},
      {"socket", Setup::Socket},
      {"group-writable engine", Setup::GroupWritable},
      {"others-writable engine", Setup::OthersWritable},
      {"read-only folder", Setup::ReadOnlyFolder}};
  // Only root can give a file to another user.
  if (geteuid() == 0) cases.push_back({"engine of another user", Setup::ForeignOwner});
  TestDisplay display;
  PageServer server;
  XClient x(display.name());
  for (const auto& [what, setup] : cases) {
    SCOPED_TRACE(what);
    PlayerFolder folder;
    const auto engine = folder.engine_file();
    const auto planted_target = folder.path() / "elsewhere.so";
    const auto log = folder.path() / "home" / "engine.log";
    const auto block = engine_block();
    const std::vector<std::uint8_t> half(block.begin(), block.begin() + 4096);
    std::vector<std::uint8_t> planted;
    const auto plant = [&](fs::perms mode) {
      fs::copy_file(TAVRIN_RECORDING_ENGINE, engine);
      fs::permissions(engine, mode);
      planted = read_bytes(engine);
    };
    constexpr auto kSound = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
    PlayerOptions options;
    options.environment = {{"TAVRIN_TEST_ENGINE_LOG", log.string()}};
    switch (setup) {
      case Setup::Damaged:
        std::ofstream(engine, std::ios::binary)
            .write(reinterpret_cast<const char*>(half.data()), static_cast<long>(half.size()));
        break;
      case Setup::Directory:
        fs::create_directory(engine);
        break;
      case Setup::PlantedLink:
        fs::create_symlink(planted_target, engine);
        break;
      case Setup::Fifo:
        ASSERT_EQ(mkfifo(engine.c_str(), 0600), 0);
        break;
      case Setup::Socket:
        make_socket_entry(engine);
        break;
      case Setup::ForeignOwner:
        plant(kSound);
        ASSERT_EQ(chown(engine.c_str(), 65534, 65534), 0);
        break;
      case Setup::GroupWritable:
        plant(kSound | fs::perms::group_write);
        break;
      case Setup::OthersWritable:
        plant(kSound | fs::perms::others_write);
        break;
      case Setup::ReadOnlyFolder:
        folder.make_read_only_for(options);
        break;
    }
    auto player = start_player(folder, display, server, options);
    expect_fatal_end(
        x, player,
        "错误信息：无法找到指定DLL库文件“SkinEngine.dll”中的输出命令“SkinAttachResource”");
    EXPECT_FALSE(fs::exists(log)) << "the planted engine ran";

    switch (setup) {
      case Setup::Damaged:
        EXPECT_EQ(read_bytes(engine), half);
        break;
      case Setup::Directory:
        EXPECT_TRUE(fs::is_directory(engine));
        break;
      case Setup::PlantedLink:
        EXPECT_TRUE(fs::is_symlink(engine));
        EXPECT_FALSE(fs::exists(planted_target)) << "the link was followed";
        break;
      case Setup::Fifo:
        EXPECT_TRUE(fs::is_fifo(engine));
        break;
      case Setup::Socket:
        EXPECT_TRUE(fs::is_socket(engine));
        break;
      case Setup::ForeignOwner:
      case Setup::GroupWritable:
      case Setup::OthersWritable:
        EXPECT_EQ(read_bytes(engine), planted);
        break;
      case Setup::ReadOnlyFolder:
        EXPECT_FALSE(fs::exists(fs::symlink_status(engine)));
        for (const auto& entry : fs::directory_iterator(folder.path()))
          EXPECT_TRUE(entry.path().filename() == "tavrin-tv" || entry.path().filename() == "lib" ||
                      entry.path().filename() == "home")
              << "left behind: " << entry.path();
        break;
    }
  }
}

// Centred on the whole primary screen, the quotient truncated toward zero; without a network
// the first load fails, and the cover goes all the same.
TEST(StartRoad, CentredOnEachScreenAndUncoveredWithoutNetwork) {
  struct Case {
    int width, height;
    Rect main;
  };
  const Case cases[] = {{1280, 1024, {230, 234, 820, 556}}, {799, 768, {-10, 106, 820, 556}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    TestDisplay display({.width = c.width, .height = c.height});
    PageServer server;
    server.set_reply(Reply::Reset);
    PlayerFolder folder;
    XClient x(display.name());
    auto player = start_player(folder, display, server);
    ASSERT_TRUE(server.wait_for_request(kLiveChannelUrl, kStartTimeout)) << player.stderr_text();
    auto main = main_window_of(x, player.pid());
    ASSERT_TRUE(main);
    EXPECT_EQ(x.geometry(*main, Frame::Included), c.main);
    // The cover's gradient is dark grey at this row; the browser's failure page is light.
    const int px = std::max(c.main.x, 0) + 100;
    const int py = c.main.y + 300;
    EXPECT_TRUE(wait_until(
        [&] {
          auto p = x.pixel_at(px, py);
          return p.red > 200 && p.green > 200 && p.blue > 200;
        },
        20s))
        << "the cover stayed";
  }
}

}  // namespace
}  // namespace tavrin::test
