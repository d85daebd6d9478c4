// Opening addresses with the user's default handler, directly and through ShellExecuteA.
//
// The handler is a desktop entry of the test's own for a scheme of its own, found through
// private XDG folders, so that no handler of the machine runs.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <sstream>

#include "fixtures/system_test_support.h"
#include "platform/system.h"

namespace {

using system_test::read_all;
using system_test::write_text;

// The private folders and the handler; set up before GIO reads any of them, once per process.
class Handler {
 public:
  Handler() {
    data_ = dir_ / "data";
    config_ = dir_ / "config";
    std::filesystem::create_directories(data_ / "applications");
    std::filesystem::create_directories(config_);
    std::filesystem::create_directories(dir_ / "runs");

    // Writes its arguments, one per line, and then renames the result into place, so that a
    // reader sees whole results only.
    const auto script = dir_ / "handler.sh";
    write_text(script,
               "#!/bin/sh\n"
               "out=\"$TAVRIN_HANDLER_RUNS/$$\"\n"
               "cut -d' ' -f6 /proc/$$/stat > \"$out.session\"\n"
               "printf '%s\\n' \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out.txt\"\n");
    ::chmod(script.c_str(), 0755);
    write_text(data_ / "applications" / "tavrin-test-handler.desktop",
               "[Desktop Entry]\nType=Application\nName=Test handler\n"
               "Exec=" +
                   script.string() +
                   " %u\n"
                   "MimeType=x-scheme-handler/tavrin-test;\nNoDisplay=true\n");
    write_text(
        config_ / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/tavrin-test=tavrin-test-handler.desktop\n");

    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", data_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", config_.c_str(), 1);
    ::setenv("TAVRIN_HANDLER_RUNS", (dir_ / "runs").c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // No session bus: GIO's launch notice has nowhere to go and must not start one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
  }

  // The arguments of the next run of the handler, or nothing when it has not run within the
  // bound.
  std::optional<std::vector<std::string>> next_run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : std::filesystem::directory_iterator(dir_ / "runs")) {
        if (entry.path().extension() != ".txt") continue;
        std::vector<std::string> lines;
        std::istringstream text(read_all(entry.path()));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        std::filesystem::remove(entry.path());
        auto session = entry.path();
        session.replace_extension(".session");
        last_session_ = std::stol("0" + read_all(session));
        std::filesystem::remove(session);
        return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // The session the last run's handler ran in.
  pid_t last_session() const { return last_session_; }
  bool no_runs() const { return std::filesystem::is_empty(dir_ / "runs"); }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  system_test::TempDir dir_;
  std::filesystem::path data_;
  std::filesystem::path config_;
  pid_t last_session_ = 0;
};

Handler& handler() {
  static Handler instance;
  return instance;
}

// Characters that a shell would act on arrive as they are, in one argument.
const std::string kAwkwardAddress = "tavrin-test:/live?ch=1&x=$(touch%20pwned);echo%20'a b'";

TEST(OpenUri, HandsTheAddressToTheSchemesHandlerAsOneArgument) {
  Handler& h = handler();
  ASSERT_TRUE(platform::open_uri(kAwkwardAddress));
  const auto run = h.next_run();
  ASSERT_TRUE(run.has_value()) << "the handler did not run";
  EXPECT_EQ(*run, std::vector<std::string>{kAwkwardAddress});
  EXPECT_FALSE(platform::entry_exists(h.dir() / "pwned"));
  // A session of its own: a hangup or Ctrl+C in ours does not reach it.
  EXPECT_NE(h.last_session(), 0);
  EXPECT_NE(h.last_session(), getsid(0));
}

TEST(OpenUri, FailsQuietlyWithoutAHandler) {
  Handler& h = handler();
  for (const char* address : {"tavrin-unhandled:/x", "", "no scheme at all", "tavrin-test"}) {
    EXPECT_FALSE(platform::open_uri(address)) << address;
  }
  EXPECT_FALSE(platform::open_uri(std::string_view("tavrin-test:a\0b", 15)));
  EXPECT_TRUE(h.no_runs());
}

using ShellExecute = std::intptr_t (*)(std::uint32_t, const char*, const char*, const char*,
                                       const char*, std::int32_t);

TEST(ShellExecuteA, OpensWithTheDefaultVerbOnly) {
  Handler& h = handler();
  const auto shell32 = platform::Library::load_by_name("Shell32.dll");
  ASSERT_TRUE(shell32.loaded());
  const auto shell_execute = reinterpret_cast<ShellExecute>(shell32.symbol("ShellExecuteA"));
  ASSERT_NE(shell_execute, nullptr);

  const struct {
    const char* verb;
    const char* file;
    std::intptr_t result;
    bool runs;
  } cases[] = {
      {nullptr, "tavrin-test:/a", 42, true},     {"open", "tavrin-test:/b", 42, true},
      {"", "tavrin-test:/c", 42, true},          {"OPEN", "tavrin-test:/d", 42, true},
      {"open", "tavrin-unhandled:/e", 2, false}, {"open", nullptr, 2, false},
      {"print", "tavrin-test:/f", 31, false},
  };
  for (const auto& c : cases) {
    const std::string label =
        std::string(c.verb ? c.verb : "(null)") + " " + (c.file ? c.file : "(null)");
    EXPECT_EQ(shell_execute(0, c.verb, c.file, "ignored", nullptr, 1), c.result) << label;
    if (c.runs) {
      const auto run = h.next_run();
      ASSERT_TRUE(run.has_value()) << label << ": the handler did not run";
      EXPECT_EQ(*run, std::vector<std::string>{c.file}) << label;
    }
  }
  EXPECT_TRUE(h.no_runs());
}

}  // namespace
