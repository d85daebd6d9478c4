/*
 * Starts a program as the leader of its own process group, follows it to its exit and ends it
 * together with what it started. The constructor prepares descriptors, environment and signal
 * state and then spawns. From there on reap is the one place that collects the exit, and it stores
 * the result in status_ for wait_for_exit, running and terminate. Captured output goes to memory
 * files instead of pipes, so a child that writes much does not block and its text can be read
 * while it runs or after it has ended.
 */
#include "test_support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include "test_support/wait_until.h"

extern char** environ;

namespace tavrin::test {
namespace {

// Takes the code as an argument because posix_spawnp returns its error instead of setting errno.
std::system_error errno_error(int code, const std::string& what) {
  return std::system_error(code, std::generic_category(), what);
}

// posix_spawn's C interface wants these freed on every path.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Starts from this process's variables and applies the options on top: a value sets or replaces,
// an empty optional removes. The map leaves one entry per name. Only the first '=' splits, so
// "A=b=c" is the name A with the value "b=c".
std::vector<std::string> merged_environment(const ChildOptions& options) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : options.environment) {
    if (value)
      variables[name] = *value;
    else
      variables.erase(name);
  }
  std::vector<std::string> result;
  result.reserve(variables.size());
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

// Close-on-exec applies to this descriptor only; the copies that dup2 makes at 1 and 2 in the
// child stay open across exec.
UniqueFd capture_file(const char* name) {
  UniqueFd fd(memfd_create(name, MFD_CLOEXEC));
  if (!fd) throw errno_error(errno, "memfd_create");
  return fd;
}

// Returns an empty string when output was not captured. pread with its own offset is needed
// because the child's descriptors share this one's file position: a plain read would move the
// place where the child writes next.
std::string read_all(const UniqueFd& fd) {
  std::string text;
  if (!fd) return text;
  char buffer[4096];
  off_t offset = 0;
  while (true) {
    const ssize_t n = pread(fd.get(), buffer, sizeof buffer, offset);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

}  // namespace

// sigabbrev_np gives the name without its prefix, so 15 becomes "signal SIGTERM". It gives null
// for a number it does not know, and then the number itself is shown, as in "signal SIG99".
std::string ExitStatus::describe() const {
  if (kind == Kind::Exited) return "exit code " + std::to_string(value);
  const char* name = sigabbrev_np(value);
  return std::string("signal SIG") + (name ? name : std::to_string(value).c_str());
}

ChildProcess::ChildProcess(ChildOptions options) {
  if (options.argv.empty()) throw std::invalid_argument("ChildProcess needs a program");
  program_ = options.argv.front();

  SpawnActions actions;
  SpawnAttributes attributes;
  posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.output == Output::Capture) {
    stdout_ = capture_file("child-stdout");
    stderr_ = capture_file("child-stderr");
    posix_spawn_file_actions_adddup2(&actions.actions, stdout_.get(), 1);
    posix_spawn_file_actions_adddup2(&actions.actions, stderr_.get(), 2);
  }
  // A dup2 onto the same number would keep close-on-exec set, so such a descriptor goes
  // through a temporary copy first.
  std::vector<UniqueFd> copies;
  // The child carries out these actions in the order they were added, so a source must not be a
  // number that an earlier action has already replaced, such as 1 or 2 when output is captured.
  for (const auto& [from, to] : options.pass_fds) {
    int source = from;
    if (from == to) {
      // The copy takes a number of 10 or higher, out of the way of the low target numbers. It
      // stays open in copies until the constructor returns, which is after the spawn.
      copies.emplace_back(fcntl(from, F_DUPFD_CLOEXEC, 10));
      if (!copies.back()) throw errno_error(errno, "dup of a passed descriptor");
      source = copies.back().get();
    }
    posix_spawn_file_actions_adddup2(&actions.actions, source, to);
  }
  if (!options.working_directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions.actions, options.working_directory.c_str());

  // A group of its own (so the whole tree can be ended), the default signal dispositions
  // and an empty mask (test runners may block or ignore some).
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&attributes.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group whose id is the child's pid; signal_group relies on that when it
  // negates pid_.
  posix_spawnattr_setpgroup(&attributes.attributes, 0);
  posix_spawnattr_setsigmask(&attributes.attributes, &none);
  posix_spawnattr_setsigdefault(&attributes.attributes, &all);

  // Both arrays only point into strings held by options and environment, so those must stay
  // unchanged until the spawn returns. Each array ends with the null that exec expects.
  std::vector<char*> argv;
  for (auto& arg : options.argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto environment = merged_environment(options);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int error = posix_spawnp(&pid_, program_.c_str(), &actions.actions, &attributes.attributes,
                                 argv.data(), envp.data());
  if (error != 0) {
    // A failed spawn leaves the pid's content unspecified.
    pid_ = -1;
    throw errno_error(error, "cannot start " + program_);
  }
}

// Leaves -1 behind, so the destructor of the moved-from object does not end a child that now
// belongs to this one.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      program_(std::move(other.program_)),
      status_(other.status_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

// pid_ stays positive after the child has exited, so helpers left in its group are ended here too.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) terminate();
}

// Collects the exit at most once, since a child can be waited for only once; later calls answer
// from status_. Without blocking, false means that the child still runs or that waitpid failed.
bool ChildProcess::reap(bool block) {
  if (status_) return true;
  int raw = 0;
  pid_t result;
  do {
    result = waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result != pid_) return false;
  if (WIFEXITED(raw))
    status_ = ExitStatus{ExitStatus::Kind::Exited, WEXITSTATUS(raw)};
  else
    status_ = ExitStatus{ExitStatus::Kind::Signalled, WTERMSIG(raw)};
  return true;
}

// Gives an empty result when the time runs out first; the child is left running.
std::optional<ExitStatus> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return status_;
  wait_until([this] { return reap(false); }, timeout, std::chrono::milliseconds(2));
  return status_;
}

bool ChildProcess::running() { return pid_ > 0 && !reap(false); }

void ChildProcess::signal_group(int signal) const {
  if (pid_ > 0) kill(-pid_, signal);
}

// Asks first and forces afterwards: the leader gets the grace time to act on SIGTERM, then the
// whole group gets SIGKILL. The status is the leader's own, so one that ends cleanly in time still
// reports its exit code.
ExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (!reap(false)) {
    signal_group(SIGTERM);
    wait_for_exit(grace);
  }
  // Helpers that outlive the leader or ignore SIGTERM still belong to the group.
  signal_group(SIGKILL);
  // Blocks until the leader is gone, so no zombie stays behind and status_ is set for the return.
  reap(true);
  return *status_;
}

std::string ChildProcess::stdout_text() const { return read_all(stdout_); }
std::string ChildProcess::stderr_text() const { return read_all(stderr_); }

}  // namespace tavrin::test
