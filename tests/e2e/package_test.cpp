// The Debian package as a user meets it: built from this build, free of lintian errors,
// installed into this machine with apt-get, started from its command by a user who cannot
// write its folder, and purged again with nothing of it left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "player.h"
#include "test_support/temp_folder.h"
#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPackage = "tavrin-tv";

struct Ran {
  std::optional<ExitStatus> status;  // nothing: still running at the timeout
  std::string out;
  std::string err;

  bool succeeded() const { return status && status->exited_with(0); }
  std::string describe() const {
    return (status ? status->describe() : std::string("timed out")) + "\n" + out + err;
  }
};

Ran run(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
  ChildOptions options;
  options.argv = std::move(argv);
  options.environment = {{"DEBIAN_FRONTEND", "noninteractive"}};
  options.output = Output::Capture;
  ChildProcess child(std::move(options));
  Ran ran;
  ran.status = child.wait_for_exit(timeout);
  ran.out = child.stdout_text();
  ran.err = child.stderr_text();
  return ran;
}

// A path of the package as dpkg -L names it, from dpkg-deb's "./usr/bin/" or dpkg's "/.".
fs::path package_path(std::string name) {
  while (name.size() > 1 && (name.back() == '/' || name.ends_with("/.")))
    name.erase(name.size() - (name.back() == '/' ? 1 : 2));
  if (name.starts_with("./")) name.erase(0, 1);
  if (name.empty() || name == ".") name = "/";
  return name;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Another apt-get or dpkg on the machine holds the lock for a while at most.
std::vector<std::string> apt_get(std::vector<std::string> arguments) {
  std::vector<std::string> argv = {"apt-get", "-o", "DPkg::Lock::Timeout=120"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

bool known_to_dpkg() {
  auto status = run({"dpkg-query", "-W", "-f=${db:Status-Status}", kPackage}, 30s);
  return status.succeeded() && !status.out.empty() && status.out != "not-installed";
}

Ran purge() { return run(apt_get({"purge", "-y", kPackage}), 180s); }

// Purges the package when the test ends, however it ends.
struct PurgeAtEnd {
  ~PurgeAtEnd() {
    if (known_to_dpkg()) purge();
  }
};

TEST(Package, InstallsStartsForAUserAndPurgesWithoutATrace) {
  if (geteuid() != 0) GTEST_SKIP() << "installing a package into this machine needs root";
  // What a run that was killed half-way left installed.
  if (known_to_dpkg()) {
    ASSERT_TRUE(purge().succeeded()) << "cannot purge an earlier install";
  }

  TempFolder work("tavrin-package");
  Ran built = run({"cpack", "-G", "DEB", "--config", TAVRIN_BUILD_DIR "/CPackConfig.cmake", "-B",
                   work.path().string()},
                  240s);
  ASSERT_TRUE(built.succeeded()) << built.describe();
  const fs::path deb = work.path() / TAVRIN_PACKAGE_FILE;
  ASSERT_TRUE(fs::is_regular_file(deb)) << built.describe();

  // The linked libraries' packages (WebKitGTK's among them), then what the player needs
  // beside them.
  Ran control = run({"dpkg-deb", "-f", deb.string(), "Depends"}, 30s);
  ASSERT_TRUE(control.succeeded()) << control.describe();
  std::set<std::string> depends;
  std::istringstream fields(control.out);
  for (std::string field; std::getline(fields, field, ',');) {
    std::istringstream words(field);
    std::string name;
    words >> name;
    depends.insert(name);
  }
  std::istringstream wanted("libwebkit2gtk-4.1-0 " TAVRIN_RUNTIME_PACKAGES);
  for (std::string name; wanted >> name;)
    EXPECT_TRUE(depends.contains(name)) << name << " is not in Depends: " << control.out;

  Ran lint = run({"lintian", deb.string()}, 120s);
  EXPECT_TRUE(lint.succeeded()) << "lintian reports errors:\n" << lint.describe();

  // Everything the package depends on comes with the set-up's package list: the install
  // downloads nothing.
  Ran simulated = run(apt_get({"install", "-s", deb.string()}), 120s);
  ASSERT_TRUE(simulated.succeeded())
      << "apt-get cannot satisfy the package's Depends here; scripts/debian-packages.txt should "
         "name what is missing:\n"
      << simulated.describe();
  std::vector<std::string> to_download;
  for (const auto& line : lines_of(simulated.out)) {
    if (!line.starts_with("Inst ")) continue;
    std::string name = line.substr(5, line.find(' ', 5) - 5);
    if (name != kPackage) to_download.push_back(name);
  }
  ASSERT_TRUE(to_download.empty())
      << "the package needs packages this machine lacks; scripts/debian-packages.txt should "
         "name them: "
      << testing::PrintToString(to_download);

  // The package's paths that the machine has before the install (shared folders such as
  // /usr/bin) stay after the purge; every other one must go.
  Ran contents =
      run({"sh", "-c", "dpkg-deb --fsys-tarfile \"$1\" | tar -t", "sh", deb.string()}, 60s);
  ASSERT_TRUE(contents.succeeded()) << contents.describe();
  std::set<fs::path> there_before;
  for (const auto& line : lines_of(contents.out)) {
    const fs::path path = package_path(line);
    if (fs::exists(fs::symlink_status(path))) there_before.insert(path);
  }

  PurgeAtEnd purge_at_end;
  Ran installed = run(apt_get({"install", "-y", deb.string()}), 180s);
  ASSERT_TRUE(installed.succeeded()) << installed.describe();
  Ran listed = run({"dpkg", "-L", kPackage}, 30s);
  ASSERT_TRUE(listed.succeeded()) << listed.describe();
  const std::vector<std::string> files = lines_of(listed.out);

  const fs::path command = "/usr/bin/tavrin-tv";
  const fs::path folder = "/usr/lib/tavrin-tv";
  for (const fs::path& path : {command, folder / "tavrin-tv", folder / "lib" / "SkinEngine.dll",
                               fs::path("/usr/share/applications/tavrin-tv.desktop"),
                               fs::path("/usr/share/icons/hicolor/48x48/apps/tavrin-tv.png")})
    EXPECT_NE(std::find(files.begin(), files.end(), path.string()), files.end())
        << path << " is not in the package";
  ASSERT_TRUE(fs::is_symlink(command));

  {
    TempFolder temp("tavrin-package-home");
    fs::permissions(temp.path(), fs::perms::others_exec, fs::perm_options::add);
    const fs::path home = temp.path() / "home";
    make_home_folder(home);
    give_to_unprivileged_user(home);
    PlayerOptions unprivileged;
    unprivileged.unprivileged = true;
    TestDisplay display;
    PageServer server;
    server.set_page(kGreenPage);
    ChildProcess player = start_program(command, home, display, server, unprivileged);
    XClient x(display.name());
    ASSERT_TRUE(server.wait_for_request(kLiveChannelUrl, 40s)) << player.stderr_text();
    EXPECT_TRUE(wait_until(
        [&] { return main_window_of(x, player.pid(), Visibility::Viewable).has_value(); }, 20s))
        << player.stderr_text();
    EXPECT_TRUE(wait_until([&] { return green_page_shown(x); }, 40s)) << player.stderr_text();
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "SkinEngine.dll")))
        << "the engine was written into the installed folder";
  }
  {
    // Root may write the folder: its run leaves the engine file there, which the removal
    // takes away with the package.
    TempFolder temp("tavrin-package-root-home");
    const fs::path home = temp.path() / "home";
    make_home_folder(home);
    TestDisplay display;
    PageServer server;
    server.set_page(kGreenPage);
    ChildProcess player = start_program(command, home, display, server);
    EXPECT_TRUE(wait_until([&] { return fs::is_regular_file(folder / "SkinEngine.dll"); }, 40s))
        << player.stderr_text();
    player.terminate();
  }

  Ran purged = purge();
  ASSERT_TRUE(purged.succeeded()) << purged.describe();
  EXPECT_FALSE(known_to_dpkg());
  for (const auto& file : files) {
    const fs::path path = package_path(file);
    if (!there_before.contains(path)) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path << " is left after the purge";
    }
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "SkinEngine.dll")))
      << "the engine file that root's run wrote is left after the purge";
}

}  // namespace
}  // namespace tavrin::test
