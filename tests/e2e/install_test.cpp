// The system install: installed into a prefix of its own, the player starts for a user who
// cannot write its folder, with the skinning engine found by the system's search.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "player.h"
#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real install step into a throwaway prefix, checks what it laid down, arranges a user
// without write access to the program folder, then starts the player through its link in bin.
TEST(Install, TheInstalledPlayerStartsForAUserWhoCannotWriteItsFolder) {
  std::string pattern = (fs::temp_directory_path() / "tavrin-install.XXXXXX").string();
  ASSERT_TRUE(mkdtemp(pattern.data()));
  const fs::path prefix = pattern;
  // Declared ahead of the child processes, so it is destroyed after them, and also when an ASSERT
  // returns early. The error_code overload keeps a failed removal from throwing out of a
  // destructor.
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } remove{prefix};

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
  fs::create_directories(home / "runtime");
  // The XDG runtime folder must be accessible to its owner alone; without perm_options the mode is
  // replaced, giving exactly 0700.
  fs::permissions(home / "runtime", fs::perms::owner_all);
  ChildOptions run;
  if (geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(home))
      ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    // The recursive iterator visits only what lies beneath home, so home itself changes owner
    // here.
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    // mkdtemp makes the prefix 0700, which another user could not even pass through to reach the
    // program.
    fs::permissions(prefix, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    run.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  } else {
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
  }
  run.argv.push_back((prefix / "bin" / "tavrin-tv").string());

  TestDisplay display;
  PageServer server;
  run.environment = program_environment(display, server, home);
  run.output = Output::Capture;
  run.working_directory = fs::temp_directory_path();
  ChildProcess player(std::move(run));
  XClient x(display.name());
  // The request for the live page shows that the start has got this far; window and folder are
  // examined only afterwards.
  ASSERT_TRUE(server.wait_for_request(kLiveChannelUrl, 40s)) << player.stderr_text();
  EXPECT_TRUE(main_window_of(x, player.pid(), Visibility::Viewable));
  // symlink_status does not follow links, so even a dangling link by that name would count as
  // written.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "SkinEngine.dll")))
      << "the engine was written into the installed folder";
  if (geteuid() != 0) fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
}  // namespace tavrin::test
