#include "test_support/test_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kDisplayFdInChild = 3;
constexpr const char* kReadyProperty = "_TAVRIN_TEST_WM_READY";

std::runtime_error start_error(const std::string& what, const ChildProcess& child) {
  std::string message = what;
  const auto said = child.stderr_text();
  if (!said.empty()) message += ":\n" + said;
  return std::runtime_error(message);
}

// Reads the display number that Xvfb writes once it accepts connections; nothing if it ends
// or stays silent for timeout.
std::optional<int> read_display_number(int fd, milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[32];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // the server ended
    text.append(buffer, static_cast<size_t>(n));
  }
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::pair<std::string, std::optional<std::string>>> display_environment(
    const std::string& name) {
  return {{"DISPLAY", name}, {"WAYLAND_DISPLAY", std::nullopt}};
}

}  // namespace

TestDisplay::TestDisplay(DisplayOptions options) : options_(options) {
  start_server();
  if (options_.window_manager == WindowManager::Openbox) start_window_manager();
  if (options_.compositor == Compositor::Xcompmgr) start_compositor();
}

TestDisplay::~TestDisplay() {
  // Clients first, so the server never sees them lose their connection mid-request.
  compositor_.reset();
  window_manager_.reset();
  server_.reset();
}

void TestDisplay::start_server() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  const std::string screen =
      std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
  ChildOptions child;
  child.argv = {"Xvfb",      "-displayfd", std::to_string(kDisplayFdInChild),
                "-screen",   "0",          screen,
                "-nolisten", "tcp",        "-noreset"};
  child.output = Output::Capture;
  child.pass_fds = {{write_end.get(), kDisplayFdInChild}};
  server_.emplace(std::move(child));
  write_end.reset();  // only the server holds it now: its exit ends the read below

  const auto number = read_display_number(read_end.get(), options_.ready_timeout);
  if (!number) throw start_error("Xvfb did not start", *server_);
  number_ = *number;
  name_ = ":" + std::to_string(number_);

  // The number comes once the server listens; a first connection confirms it serves.
  const bool serves = wait_until(
      [&] {
        Display* display = XOpenDisplay(name_.c_str());
        if (display == nullptr) return false;
        XCloseDisplay(display);
        return true;
      },
      options_.ready_timeout, milliseconds(20));
  if (!serves) throw start_error("Xvfb on " + name_ + " accepts no client", *server_);
}

void TestDisplay::start_window_manager() {
  ChildOptions child;
  // openbox names its check window on the root (EWMH) before it handles map requests, and a
  // window mapped in between is never managed. Its start-up command runs once it does: that
  // command marks the root window. --sm-disable: no session manager here.
  child.argv = {
      "openbox", "--sm-disable", "--startup",
      std::string("xprop -root -f ") + kReadyProperty + " 32c -set " + kReadyProperty + " 1"};
  child.environment = display_environment(name_);
  child.output = Output::Capture;
  window_manager_.emplace(std::move(child));

  XClient client(name_);
  const bool ready = wait_until(
      [&] {
        if (!window_manager_->running()) return false;
        return client.window_property(client.root(), kReadyProperty).has_value();
      },
      options_.ready_timeout, milliseconds(20));
  if (!ready) throw start_error("openbox did not manage " + name_, *window_manager_);
}

void TestDisplay::start_compositor() {
  ChildOptions child;
  child.argv = {"xcompmgr"};
  child.environment = display_environment(name_);
  child.output = Output::Capture;
  compositor_.emplace(std::move(child));

  XClient client(name_);
  // A compositing manager owns the _NET_WM_CM_S<screen> selection once it has redirected.
  const std::string selection = "_NET_WM_CM_S" + std::to_string(client.screen());
  const bool ready = wait_until(
      [&] {
        if (!compositor_->running()) return false;
        return XGetSelectionOwner(client.display(), client.atom(selection)) != None;
      },
      options_.ready_timeout, milliseconds(20));
  if (!ready) throw start_error("xcompmgr did not start on " + name_, *compositor_);
}

}  // namespace tavrin::test
