#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/x_client.h"

namespace tavrin::test {

enum class WindowManager { Off, Openbox };
enum class Compositor { Off, Xcompmgr };

// A monitor of the screen, in root coordinates.
struct Monitor {
  Rect area;
  bool primary = false;
};

struct DisplayOptions {
  int width = 1024;
  int height = 768;
  // RandR monitors laid over the screen, exactly one of them primary; none: the server's own
  // single monitor of the screen's size. The server has one output, which goes to the primary:
  // toolkits that count only monitors with an output (GTK) see the primary alone, while the
  // window manager, which reads the monitors through Xinerama, sees them all.
  std::vector<Monitor> monitors = {};
  WindowManager window_manager = WindowManager::Openbox;
  Compositor compositor = Compositor::Xcompmgr;
  // Bound on each start-up step: the server, the window manager, the compositor.
  std::chrono::milliseconds ready_timeout = std::chrono::seconds(15);
};

// A private X display (Xvfb, depth 24) for one test, with openbox and xcompmgr on it if asked.
// The server picks a free display number itself (-displayfd), so tests may run in parallel.
// The constructor returns once every part is ready and throws std::runtime_error, with what
// the server said, when one is not; the destructor stops them all.
class TestDisplay {
 public:
  explicit TestDisplay(DisplayOptions options = {});
  ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N", for DISPLAY
  int number() const { return number_; }
  pid_t server_pid() const { return server_->pid(); }
  const DisplayOptions& options() const { return options_; }
  bool has_window_manager() const { return window_manager_.has_value(); }
  bool has_compositor() const { return compositor_.has_value(); }

 private:
  void start_server();
  void set_up_monitors();
  void start_window_manager();
  void start_compositor();

  DisplayOptions options_;
  int number_ = -1;
  std::string name_;
  // Declared in start order, so that members are destroyed in the reverse order.
  std::optional<ChildProcess> server_;
  std::optional<ChildProcess> window_manager_;
  std::optional<ChildProcess> compositor_;
};

}  // namespace tavrin::test
