#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/unique_fd.h"

namespace tavrin::test {

// How a child ended.
struct ExitStatus {
  enum class Kind { Exited, Signalled };
  Kind kind = Kind::Exited;
  int value = 0;  // the exit code, or the signal number

  bool exited_with(int code) const { return kind == Kind::Exited && value == code; }
  bool killed_by(int signal) const { return kind == Kind::Signalled && value == signal; }
  std::string describe() const;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

enum class Output { Inherit, Capture };

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH
  // Variables to set on top of this process's environment; an empty optional removes one.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::filesystem::path working_directory;  // empty: this process's
  Output output = Output::Inherit;
  // Descriptors of this process handed to the child under the given numbers (from, to).
  std::vector<std::pair<int, int>> pass_fds;
};

// A child process in a process group of its own, killed with its whole group when the object
// goes away, so helpers it started (a web view's processes, a shell's children) end too.
// Standard input is /dev/null: tests run without a terminal.
class ChildProcess {
 public:
  // Throws std::system_error when the program cannot be started.
  explicit ChildProcess(ChildOptions options);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& program() const { return program_; }

  // The exit status once the child has ended within timeout, else nothing (it keeps running).
  std::optional<ExitStatus> wait_for_exit(std::chrono::milliseconds timeout);
  // Whether the child is still running (reaps it if it has ended).
  bool running();
  // Sends signal to the whole group.
  void signal_group(int signal) const;
  // Ends the group: SIGTERM, then SIGKILL after grace; returns how the child ended.
  ExitStatus terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

  // What the child wrote so far, with Output::Capture (empty otherwise).
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  bool reap(bool block);

  pid_t pid_ = -1;
  std::string program_;
  std::optional<ExitStatus> status_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

}  // namespace tavrin::test
