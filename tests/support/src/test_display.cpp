/*
 * Runs a virtual X server for one test and, as the options ask, lays out its monitors and starts a
 * window manager and a compositor on it. The steps build on each other: the server reports the
 * display number it chose, the name made from it is what the clients connect to, and each step
 * waits until its effect can be observed before the next begins. A step that does not come up in
 * ready_timeout throws, in most cases with what the child wrote to stderr.
 */
#include "test_support/test_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "test_support/wait_until.h"
#include "test_support/x_client.h"
#include "x_error_trap.h"

namespace tavrin::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The first descriptor after stdin, stdout and stderr; pass_fds puts the pipe there and -displayfd
// is told the same number.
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
  // One deadline covers the whole read. Each round polls only for the time left, so neither
  // interrupted calls nor a number that arrives in pieces can stretch the timeout.
  const auto deadline = steady_clock::now() + timeout;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    // The cast drops fractions, so less than a millisecond left counts as expired. Going on with a
    // negative value would make poll wait without limit.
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
    // stoi stops at the newline, so "99\n" gives 99; a line without digits throws and becomes
    // nullopt.
    return std::stoi(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::pair<std::string, std::optional<std::string>>> display_environment(
    const std::string& name) {
  // nullopt removes the variable, so a Wayland session around the tests cannot draw a toolkit away
  // from the X display.
  return {{"DISPLAY", name}, {"WAYLAND_DISPLAY", std::nullopt}};
}

// The active monitors as the server lists them, primary flag included.
std::vector<Monitor> active_monitors(Display* display) {
  int count = 0;
  // True asks for active monitors only. The result is Xlib's memory and goes back through
  // XRRFreeMonitors.
  XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  std::vector<Monitor> monitors;
  for (int i = 0; i < count; ++i) {
    monitors.push_back(
        {{info[i].x, info[i].y, info[i].width, info[i].height}, info[i].primary != 0});
  }
  if (info != nullptr) XRRFreeMonitors(info);
  return monitors;
}

// Compares without regard to order, since the server may list monitors differently from the
// options. The copies are sorted by left edge, then top edge, and the four-iterator std::equal
// also fails when the lengths differ.
bool same_monitors(std::vector<Monitor> a, std::vector<Monitor> b) {
  auto order = [](const Monitor& l, const Monitor& r) {
    return std::tie(l.area.x, l.area.y) < std::tie(r.area.x, r.area.y);
  };
  std::sort(a.begin(), a.end(), order);
  std::sort(b.begin(), b.end(), order);
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& l, const auto& r) {
    return l.area == r.area && l.primary == r.primary;
  });
}

}  // namespace

// The order matters: the monitors are in place before the window manager and compositor connect,
// so both see the final layout from their start.
TestDisplay::TestDisplay(DisplayOptions options) : options_(options) {
  start_server();
  if (!options_.monitors.empty()) set_up_monitors();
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
  // O_CLOEXEC keeps both ends out of other children started meanwhile; a stray copy of the write
  // end would hold the pipe open after the server's exit.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  const std::string screen =
      std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
  ChildOptions child;
  // With -displayfd the server picks a free display number itself, so several displays can run
  // side by side. -noreset keeps its state when the last client leaves; without it, closing the
  // first probe connection would reset the server.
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

void TestDisplay::set_up_monitors() {
  const auto primaries = std::count_if(options_.monitors.begin(), options_.monitors.end(),
                                       [](const Monitor& m) { return m.primary; });
  // Exactly one, as the server's single output used here can go to one monitor only.
  if (primaries != 1) throw std::invalid_argument("a test display needs one primary monitor");
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(name_.c_str()), XCloseDisplay);
  if (!display) throw start_error("no connection to " + name_ + " for its monitors", *server_);
  Display* d = display.get();
  const Window root = DefaultRootWindow(d);
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  // Pairs compare the major version first: 1.4 is refused, 1.5 and 2.0 pass.
  if (!XRRQueryExtension(d, &event_base, &error_base) || !XRRQueryVersion(d, &major, &minor) ||
      std::pair(major, minor) < std::pair(1, 5)) {
    throw std::runtime_error("the X server on " + name_ + " has no RandR 1.5 monitors");
  }
  // The server was seen to drop monitors set before any client had asked for the list.
  active_monitors(d);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
  const bool has_output = resources != nullptr && resources->noutput > 0;
  // The id is copied out before the resources that hold it are freed.
  const RROutput output = has_output ? resources->outputs[0] : 0;
  if (resources != nullptr) XRRFreeScreenResources(resources);
  if (!has_output) throw std::runtime_error("the X server on " + name_ + " has no output");

  // Declared after the display so that it is destroyed first: its destructor still syncs on that
  // connection.
  ErrorTrap errors(d);
  // The primary comes last: it takes the output from the server's own monitor.
  std::vector<Monitor> order = options_.monitors;
  // The options may name the primary first; here {primary, other} becomes {other, primary}, named
  // TEST-1 and TEST-2.
  std::stable_partition(order.begin(), order.end(), [](const Monitor& m) { return !m.primary; });
  int number = 0;
  for (const Monitor& m : order) {
    XRRMonitorInfo* info = XRRAllocateMonitor(d, m.primary ? 1 : 0);
    const std::string name = "TEST-" + std::to_string(++number);
    info->name = XInternAtom(d, name.c_str(), False);
    info->primary = m.primary;
    info->automatic = False;
    info->x = m.area.x;
    info->y = m.area.y;
    info->width = m.area.width;
    info->height = m.area.height;
    // 96 pixels to the inch.
    info->mwidth = m.area.width * 254 / 960;
    // Whole millimetres, multiplied before dividing so that little is lost: a height of 1080 gives
    // 285, a width of 1920 gives 508.
    info->mheight = m.area.height * 254 / 960;
    if (m.primary) info->outputs[0] = output;
    XRRSetMonitor(d, root, info);
    XRRFreeMonitors(info);
  }
  // failed() syncs first, so refusals of all the requests queued by the loop have arrived by now.
  if (errors.failed()) throw std::runtime_error("the monitors of " + name_ + " were refused");
  // An accepted request is not taken as proof; the list read back must match what was asked for.
  if (!wait_until([&] { return same_monitors(active_monitors(d), options_.monitors); },
                  options_.ready_timeout, milliseconds(20))) {
    throw std::runtime_error("the monitors of " + name_ + " did not come up");
  }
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
        // An openbox that has exited does not count as ready, even if its command had already
        // marked the root.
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
        // The process is checked as well as the selection, so the wait succeeds only with a live
        // compositor behind it.
        if (!compositor_->running()) return false;
        return XGetSelectionOwner(client.display(), client.atom(selection)) != None;
      },
      options_.ready_timeout, milliseconds(20));
  if (!ready) throw start_error("xcompmgr did not start on " + name_, *compositor_);
}

}  // namespace tavrin::test
