// The built player as a user meets it: a folder of its own with the executable and its
// libraries, started on a test display with the page server as its proxy.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/page_server.h"
#include "test_support/proc.h"
#include "test_support/test_display.h"
#include "test_support/x_client.h"

namespace tavrin::test {

inline constexpr const char* kLiveChannelUrl = "http://live.tavrin.example/live.asp";
inline constexpr const char* kMainTitlePrefix = "Tavrin网络电视 V1.0";
inline constexpr const char* kSplashTitle = "Tavrin网络电视 正在启动";
// A page of one colour, to tell from outside that the browser shows it.
inline constexpr const char* kGreenPage =
    "<html><body style='margin:0;background:#00c000;height:100%'></body></html>";

// Variables to set, or with no value to unset.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct PlayerOptions {
  bool unprivileged = false;  // run as "nobody" (only when the tests run as root)
  Environment environment;
  // A command that runs the player: its words before the executable's path, which it execs.
  std::vector<std::string> launcher = {};
};

// A fresh copy of the program in a temporary folder, removed with the object.
class PlayerFolder {
 public:
  PlayerFolder();
  ~PlayerFolder();
  PlayerFolder(const PlayerFolder&) = delete;
  PlayerFolder& operator=(const PlayerFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path engine_file() const { return path_ / "SkinEngine.dll"; }
  std::filesystem::path executable() const { return path_ / "tavrin-tv"; }
  // The folder and everything in it owned by the unprivileged user the player may run as.
  void give_to_unprivileged_user() const;
  // A folder the player cannot write: as root the player is run as the unprivileged user, who
  // is given the folder; write permission is taken away either way.
  void make_read_only_for(PlayerOptions& options) const;

 private:
  std::filesystem::path path_;
};

// A home folder for the player with its private runtime folder.
void make_home_folder(const std::filesystem::path& home);
// The folder and everything in it owned by the unprivileged user the player may run as.
void give_to_unprivileged_user(const std::filesystem::path& folder);

// What a program under test is started with: the test display, the page server as its proxy,
// settings from memory, and a home folder of its own (with cache, data, config and runtime
// folders beneath it).
Environment program_environment(const TestDisplay& display, const PageServer& server,
                                const std::filesystem::path& home);

// The player started from program (an executable or an installed command) with that home.
ChildProcess start_program(const std::filesystem::path& program, const std::filesystem::path& home,
                           const TestDisplay& display, const PageServer& server,
                           const PlayerOptions& options = {});
ChildProcess start_player(const PlayerFolder& folder, const TestDisplay& display,
                          const PageServer& server, const PlayerOptions& options = {});

// The web processes among the running processes of a process group, by the name the kernel
// shortens theirs to.
std::vector<pid_t> web_processes(pid_t group);
// The player's main window among the windows of its process.
std::optional<XWindow> main_window_of(XClient& x, pid_t pid,
                                      Visibility visibility = Visibility::Any);
// Whether the green page shows below the strip of a main window at its first place.
bool green_page_shown(const XClient& x);
// Whether a viewable top-level window (a pop-up menu, say) has its top-left corner there.
bool window_at(XClient& x, int left, int top);

// The processes of a process group that still run (an ended one not yet reaped is left out).
std::vector<ProcessStat> running_in_group(pid_t group);

// The start ended by the runtime's fatal error, as a user meets it: the box "错误" is the only
// window of the player shown when it comes, Return answers it, the player exits with code -1 and
// its stderr holds the text. Fails the calling test otherwise.
void expect_fatal_end(XClient& x, ChildProcess& player, std::string_view text);

// What the recording engine logged, a call a line, without the times.
std::vector<std::string> recorded_engine_calls(const std::filesystem::path& log);
// What the start asks of the engine: skin 9 (13,192 bytes) with an empty password and hue,
// saturation and brightness 0, then the glass, each while only the hidden main window exists.
std::vector<std::string> engine_calls_of_a_start();

// Makes a recorder the player's default browser: registered for x-scheme-handler/http (and
// ftp, a scheme the player must not hand on) in the player's own data and configuration
// folders, it appends each address it is given to log.
void register_http_recorder(const PlayerFolder& folder, const std::filesystem::path& log);
// The lines of a text file; none when it is not there.
std::vector<std::string> read_lines(const std::filesystem::path& file);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file);
std::vector<std::uint8_t> engine_block();

}  // namespace tavrin::test
