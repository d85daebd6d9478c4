/*
 * Sets up a throwaway installation of the player, starts it cut off from the user's own settings
 * and proxies, and observes it from outside. A PlayerFolder supplies the executable and home
 * paths, start_player hands them to start_program, and that builds the command line and
 * environment of the child it returns. The remaining helpers then look at X windows, the process
 * table or files on disk. A folder has to be prepared (engine file, ownership, recorder) before
 * the start and must outlive the child.
 */
#include "player.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "test_support/wait_until.h"

namespace tavrin::test {

namespace fs = std::filesystem;

// start_program repeats this id as text in its setpriv arguments; the two must stay equal.
constexpr uid_t kNobody = 65534;

PlayerFolder::PlayerFolder() {
  std::string pattern = (fs::temp_directory_path() / "tavrin-player.XXXXXX").string();
  // mkdtemp fills in the X's inside pattern itself, so pattern holds the real path only after this
  // call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
  path_ = pattern;
  fs::copy_file(TAVRIN_EXECUTABLE, executable());
  // Copies, not links: the unprivileged user may not reach the build tree.
  fs::create_directory(path_ / "lib");
  for (const auto& entry : fs::directory_iterator(TAVRIN_LIB_DIR))
    if (entry.is_regular_file())
      fs::copy_file(entry.path(), path_ / "lib" / entry.path().filename());
  make_home_folder(path_ / "home");
}

// Write permission comes back first, since make_read_only_for may have removed it and entries
// could not be deleted without it. Errors go to a local code, so nothing throws from the
// destructor.
PlayerFolder::~PlayerFolder() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void PlayerFolder::give_to_unprivileged_user() const {
  tavrin::test::give_to_unprivileged_user(path_);
}

// Root ignores permission bits, so under root the start must also change user. Pass the same
// options to start_player. Only the top folder loses write permission; home beneath it stays
// writable.
void PlayerFolder::make_read_only_for(PlayerOptions& options) const {
  if (geteuid() == 0) {
    options.unprivileged = true;
    give_to_unprivileged_user();
  }
  fs::permissions(path_, fs::perms::owner_write | fs::perms::group_write, fs::perm_options::remove);
}

void make_home_folder(const fs::path& home) {
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
}

void give_to_unprivileged_user(const fs::path& folder) {
  if (chown(folder.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown");
  // The iterator does not yield the folder itself, hence the chown above. lchown changes a link,
  // not its target.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown");
}

Environment program_environment(const TestDisplay& display, const PageServer& server,
                                const fs::path& home) {
  return {
      {"DISPLAY", display.name()},
      {"http_proxy", server.proxy_address()},
      {"HTTP_PROXY", server.proxy_address()},
      {"no_proxy", std::nullopt},
      {"NO_PROXY", std::nullopt},
      {"GIO_USE_PROXY_RESOLVER", "libproxy"},
      {"GSETTINGS_BACKEND", "memory"},
      {"NO_AT_BRIDGE", "1"},
      {"HOME", home.string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_RUNTIME_DIR", (home / "runtime").string()},
  };
}

ChildProcess start_program(const fs::path& program, const fs::path& home,
                           const TestDisplay& display, const PageServer& server,
                           const PlayerOptions& options) {
  ChildOptions child;
  // With launcher {"env"} the command becomes setpriv ... -- env <program>: the user changes
  // first, so the launcher is unprivileged too.
  if (options.unprivileged && geteuid() == 0)
    child.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  child.argv.insert(child.argv.end(), options.launcher.begin(), options.launcher.end());
  child.argv.push_back(program.string());
  child.environment = program_environment(display, server, home);
  for (const auto& e : options.environment) child.environment.push_back(e);
  child.output = Output::Capture;
  child.working_directory = fs::temp_directory_path();
  return ChildProcess(std::move(child));
}

ChildProcess start_player(const PlayerFolder& folder, const TestDisplay& display,
                          const PageServer& server, const PlayerOptions& options) {
  return start_program(folder.executable(), folder.path() / "home", display, server, options);
}

// The kernel keeps 15 characters of a process name, so the 16 of WebKitWebProcess lose their last.
std::vector<pid_t> web_processes(pid_t group) {
  std::vector<pid_t> found;
  for (const auto& p : running_in_group(group))
    if (p.name == "WebKitWebProces") found.push_back(p.pid);
  return found;
}

// The prefix goes on to "V1.0", so the splash, whose title starts with the same name, does not
// match.
std::optional<XWindow> main_window_of(XClient& x, pid_t pid, Visibility visibility) {
  for (auto w : x.windows_of_pid(pid, visibility))
    if (x.title(w).value_or("").starts_with(kMainTitlePrefix)) return w;
  return std::nullopt;
}

// Holds only for a 1024 x 768 screen: (1024 - 820) / 2 = 102 and (768 - 556) / 2 = 106. The pixel
// is (512, 406), and 192 is the page's 0xc0.
bool green_page_shown(const XClient& x) {
  return x.pixel_at(102 + 410, 106 + 300) == Rgb{0, 192, 0};
}

bool window_at(XClient& x, int left, int top) {
  for (auto w : x.top_level_windows()) {
    auto g = x.geometry(w);
    if (x.is_viewable(w) && g && g->x == left && g->y == top) return true;
  }
  return false;
}

std::vector<ProcessStat> running_in_group(pid_t group) {
  auto all = all_processes();
  std::erase_if(all, [&](const ProcessStat& p) {
    return p.group != group || p.state == 'Z' || p.state == 'X';  // ended, not yet reaped
  });
  return all;
}

// A failed ASSERT leaves only this function; the caller runs on.
void expect_fatal_end(XClient& x, ChildProcess& player, std::string_view text) {
  using namespace std::chrono_literals;
  auto box = x.wait_for_window_titled("错误", 30s);
  ASSERT_TRUE(box) << "no fatal box\n" << player.stderr_text();
  for (auto w : x.windows_of_pid(player.pid(), Visibility::Viewable))
    EXPECT_EQ(w, *box) << "a window of the program was seen: " << x.title(w).value_or("");
  std::optional<ExitStatus> status;
  // Return is sent again until the player exits, as a key sent before the box has the focus would
  // be lost. wait_for_exit already waits 500 ms, hence the interval of 0.
  wait_until(
      [&] {
        x.key_tap(0xFF0D);  // Return: the box's OK
        return (status = player.wait_for_exit(500ms)).has_value();
      },
      20s, 0ms);
  ASSERT_TRUE(status) << "the box's OK did not end the player";
  // An exit status keeps the low 8 bits, so -1 arrives as 255.
  EXPECT_TRUE(status->exited_with(255)) << status->describe();
  EXPECT_NE(player.stderr_text().find(text), std::string::npos) << player.stderr_text();
}

// "glass 1 0 windows=1 shown=0 at=5" becomes "glass 1 0 windows=1 shown=0"; a line without the
// mark stays whole.
std::vector<std::string> recorded_engine_calls(const fs::path& log) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line.substr(0, line.find(" at=")));
  return lines;
}

std::vector<std::string> engine_calls_of_a_start() {
  return {
      "attach 13192 1 windows=1 shown=0",
      "password-empty 0 0 windows=1 shown=0",
      "glass 1 0 windows=1 shown=0",
  };
}

// Call it before the start: the folders are those program_environment names as XDG_DATA_HOME and
// XDG_CONFIG_HOME.
void register_http_recorder(const PlayerFolder& folder, const fs::path& log) {
  const auto home = folder.path() / "home";
  fs::create_directories(home / "data" / "applications");
  fs::create_directories(home / "config");
  // The file holds "%%s\\n"; the desktop entry rules reduce that to "%s\n" for printf. The word sh
  // becomes $0, so the address in %u arrives as $1.
  std::ofstream(home / "data" / "applications" / "recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\n"
      << "Exec=/bin/sh -c 'printf \"%%s\\\\n\" \"$1\" >> " << log.string() << "' sh %u\n"
      << "MimeType=x-scheme-handler/http;x-scheme-handler/ftp;\n";
  std::ofstream(home / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
      << "x-scheme-handler/ftp=recorder.desktop\n";
}

std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An unreadable file gives an empty vector, not an error, so check the size where content matters,
// as serve_clips does.
std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> engine_block() { return read_bytes(TAVRIN_ENGINE_FILE); }

}  // namespace tavrin::test
