// The system install: installed into a prefix of its own, the player starts for a user who
// cannot write its folder, with the skinning engine found by the system's search.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "player.h"
#include "test_support/temp_folder.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Install, TheInstalledPlayerStartsForAUserWhoCannotWriteItsFolder) {
  TempFolder temp("tavrin-install");
  const fs::path& prefix = temp.path();

  ChildOptions install;
  install.argv = {"cmake", "--install", TAVRIN_BUILD_DIR, "--prefix", prefix.string()};
  install.output = Output::Capture;
  ChildProcess installer(std::move(install));
  auto installed = installer.wait_for_exit(60s);
  ASSERT_TRUE(installed && installed->exited_with(0)) << installer.stderr_text();

  const fs::path folder = prefix / "lib" / "tavrin-tv";
  EXPECT_TRUE(fs::is_symlink(prefix / "bin" / "tavrin-tv"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "applications" / "tavrin-tv.desktop"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "icons" / "hicolor" / "48x48" / "apps" /
                                  "tavrin-tv.png"));
  ASSERT_TRUE(fs::is_regular_file(folder / "lib" / "SkinEngine.dll"));

  // The user: "nobody" when the tests run as root, else this user with the folder read-only.
  const fs::path home = prefix / "home";
  make_home_folder(home);
  PlayerOptions options;
  if (geteuid() == 0) {
    options.unprivileged = true;
    give_to_unprivileged_user(home);
    fs::permissions(prefix, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  } else {
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
  }

  TestDisplay display;
  PageServer server;
  ChildProcess player = start_program(prefix / "bin" / "tavrin-tv", home, display, server, options);
  XClient x(display.name());
  ASSERT_TRUE(server.wait_for_request(kLiveChannelUrl, 40s)) << player.stderr_text();
  EXPECT_TRUE(main_window_of(x, player.pid(), Visibility::Viewable));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "SkinEngine.dll")))
      << "the engine was written into the installed folder";
  if (geteuid() != 0) fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
}  // namespace tavrin::test
