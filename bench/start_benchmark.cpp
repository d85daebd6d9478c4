// Start-up, page load, memory and idle cost of the built player as a user runs it, beside
// WebKitGTK's MiniBrowser showing the same page through the same proxy. Each run gets a fresh
// display, page server and home folder, so nothing is cached from one run to the next.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "playback_benchmark.h"
#include "player.h"
#include "test_support/child_process.h"
#include "test_support/page_server.h"
#include "test_support/proc.h"
#include "test_support/test_display.h"
#include "test_support/x_client.h"

// Last: Xlib's macros (None, Status, Bool) must not reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tt = tavrin::test;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC on Linux
using Ms = std::chrono::duration<double, std::milli>;

constexpr const char* kLoadedUrl = "http://live.tavrin.example/loaded.png";
// Sums of the pauses of each fade: the splash's 68 steps of 17 ms each way, the main
// window's 64 steps of 16 ms.
constexpr double kSplashFadeMs = 68 * 17;
constexpr double kMainFadeMs = 64 * 16;

// A solid page that asks for a second address once it has loaded, so the server sees when
// the browser has finished with the page, not only when it asked for it.
constexpr const char* kPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>live</title></head>"
    "<body style=\"margin:0;background:#10a040\"><script>"
    "window.addEventListener('load',function(){new Image().src='http://live.tavrin.example/"
    "loaded.png';});</script></body></html>";

double ms_between(Clock::time_point from, Clock::time_point to) { return Ms(to - from).count(); }

// Xlib's default handler ends the process; a window that went away between its creation
// and our interest in it is usual here (the splash is destroyed after its fade).
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class ScopedErrorHandler {
 public:
  ScopedErrorHandler() : previous_(XSetErrorHandler(ignore_x_error)) {}
  ~ScopedErrorHandler() { XSetErrorHandler(previous_); }
  ScopedErrorHandler(const ScopedErrorHandler&) = delete;
  ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

 private:
  XErrorHandler previous_;
};

// ---- /proc ---------------------------------------------------------------------------------

// Every process below root, found by walking parent links.
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& p : tt::all_processes()) parent[p.pid] = p.parent;
  std::vector<pid_t> found;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t up = ppid; up > 1; up = parent.contains(up) ? parent[up] : 0) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

struct CpuSample {
  double cpu_ms = 0;
  long switches = 0;  // voluntary + involuntary, every thread
};

CpuSample sample_cpu(pid_t pid) {
  CpuSample sample;
  const auto dir = fs::path("/proc") / std::to_string(pid);
  if (const auto stat = tt::process_stat(pid))
    sample.cpu_ms =
        1000.0 * static_cast<double>(stat->cpu_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code error;
  for (const auto& task : fs::directory_iterator(dir / "task", error)) {
    sample.switches += tt::status_value(task.path(), "voluntary_ctxt_switches").value_or(0) +
                       tt::status_value(task.path(), "nonvoluntary_ctxt_switches").value_or(0);
  }
  return sample;
}

// The file name of the program a process runs: the kernel's own name for it is cut at 15
// characters, too short for WebKit's helpers.
std::string program_name(pid_t pid) {
  const auto cmdline = tt::read_text(tt::proc_dir(pid) / "cmdline");
  const auto argv0 = cmdline.substr(0, cmdline.find('\0'));
  if (!argv0.empty()) return fs::path(argv0).filename().string();
  const auto stat = tt::process_stat(pid);
  return stat ? stat->name : "?";
}

// A memory figure in KiB of the process and of its helpers, summed by program name.
std::map<std::string, double> memory_by_program(
    pid_t pid, const std::string& own_name,
    const std::function<std::optional<long>(const fs::path& dir)>& read_kib) {
  std::map<std::string, double> kib;
  auto add = [&](pid_t p, const std::string& name) {
    if (const auto value = read_kib(tt::proc_dir(p))) kib[name] += static_cast<double>(*value);
  };
  add(pid, own_name);
  for (const pid_t helper : descendants(pid)) add(helper, program_name(helper));
  return kib;
}

std::optional<long> peak_rss_kib(const fs::path& dir) { return tt::status_value(dir, "VmHWM"); }

// Proportional memory: shared pages split among the processes that map them, so a library's
// pages count once over the tree.
std::optional<long> pss_kib(const fs::path& dir) {
  return tt::field_value(dir / "smaps_rollup", "Pss");
}

// ---- what one run measured -----------------------------------------------------------------

using Figures = std::map<std::string, double>;  // figure name -> value

// Times of the first request for each of the two addresses, taken on threads of their own
// as the server records them.
class RequestClock {
 public:
  RequestClock(const tt::PageServer& server, std::chrono::milliseconds bound)
      : page_(watch(server, tt::kLiveChannelUrl, bound, page_time_)),
        loaded_(watch(server, kLoadedUrl, bound, loaded_time_)) {}

  // Nothing until both requests have been seen.
  std::optional<double> navigation_ms() const {
    const auto page = page_time_.load();
    const auto loaded = loaded_time_.load();
    if (page == Clock::time_point{} || loaded == Clock::time_point{}) return std::nullopt;
    return ms_between(page, loaded);
  }
  Clock::time_point page_time() const { return page_time_.load(); }

 private:
  static std::jthread watch(const tt::PageServer& server, std::string url,
                            std::chrono::milliseconds bound, std::atomic<Clock::time_point>& time) {
    return std::jthread([&server, url, bound, &time] {
      if (server.wait_for_request(url, bound)) time.store(Clock::now());
    });
  }

  std::atomic<Clock::time_point> page_time_{};
  std::atomic<Clock::time_point> loaded_time_{};
  std::jthread page_;
  std::jthread loaded_;
};

// What the X server says about the top-level windows of a display, read as it happens: new
// children of the root get their own structure and property events selected at creation.
class WindowWatcher {
 public:
  struct Tracked {
    std::optional<Clock::time_point> mapped;
    // Override-redirect windows are the toolkit's helpers and pop-ups, never the window a
    // user sees the program open.
    bool override_redirect = false;
    std::string title;
    // Opacity changes in order: the time, and whether the property was removed (opaque).
    std::vector<std::pair<Clock::time_point, bool>> opacity;
  };

  explicit WindowWatcher(tt::XClient& client)
      : client_(client),
        display_(client.display()),
        opacity_atom_(client.atom("_NET_WM_WINDOW_OPACITY")),
        name_atom_(client.atom("_NET_WM_NAME")) {
    XSelectInput(display_, client.root(), SubstructureNotifyMask);
    XSync(display_, False);
  }

  // Reads events until done() holds or timeout passes; returns whether done() held.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      read_pending();
      if (done()) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      // A short bound: the other conditions (server requests) are not X events.
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 5)));
    }
  }

  const std::map<unsigned long, Tracked>& windows() const { return windows_; }
  const Tracked* first_titled(const std::string& prefix) const {
    const Tracked* best = nullptr;
    for (const auto& [id, w] : windows_)
      if (w.mapped && w.title.starts_with(prefix) && (!best || *w.mapped < *best->mapped))
        best = &w;
    return best;
  }
  // The first window mapped that the window manager manages.
  std::optional<Clock::time_point> first_mapped() const {
    std::optional<Clock::time_point> first;
    for (const auto& [id, w] : windows_)
      if (w.mapped && !w.override_redirect && (!first || *w.mapped < *first)) first = w.mapped;
    return first;
  }
  long events_since_mark() const { return events_ - mark_; }
  void mark() { mark_ = events_; }

 private:
  void read_pending() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      const auto now = Clock::now();
      ++events_;
      switch (event.type) {
        case CreateNotify:
          if (event.xcreatewindow.parent == client_.root()) {
            windows_[event.xcreatewindow.window].override_redirect =
                event.xcreatewindow.override_redirect;
            adopt(event.xcreatewindow.window, now);
          }
          break;
        case MapNotify:
          if (auto it = windows_.find(event.xmap.window); it != windows_.end()) {
            if (!it->second.mapped) it->second.mapped = now;
            retitle(it->first, it->second);
          }
          break;
        case PropertyNotify:
          if (auto it = windows_.find(event.xproperty.window); it != windows_.end()) {
            if (event.xproperty.atom == opacity_atom_)
              it->second.opacity.emplace_back(now, event.xproperty.state == PropertyDelete);
            else if (event.xproperty.atom == name_atom_ || event.xproperty.atom == XA_WM_NAME)
              retitle(it->first, it->second);
          }
          break;
        default:
          break;
      }
    }
  }

  void adopt(unsigned long id, Clock::time_point now) {
    auto& w = windows_[id];
    XSelectInput(display_, id, StructureNotifyMask | PropertyChangeMask);
    // What happened between the creation and the selection would be lost: look once.
    if (client_.is_mapped(id) && !w.mapped) w.mapped = now;
    if (client_.opacity(id)) w.opacity.emplace_back(now, false);
    retitle(id, w);
  }

  void retitle(unsigned long id, Tracked& w) {
    if (const auto title = client_.title(id)) w.title = *title;
  }

  tt::XClient& client_;
  Display* display_;
  Atom opacity_atom_;
  Atom name_atom_;
  std::map<unsigned long, Tracked> windows_;
  long events_ = 0;
  long mark_ = 0;
};

// First opacity change to the one that made the window opaque, and (when asked) the first
// change after that to the last.
struct Fades {
  std::optional<double> in_ms;
  std::optional<double> out_ms;
};

Fades fades_of(const WindowWatcher::Tracked& w) {
  Fades fades;
  const auto& o = w.opacity;
  const auto opaque =
      std::find_if(o.begin(), o.end(), [](const auto& change) { return change.second; });
  if (o.empty() || opaque == o.end()) return fades;
  fades.in_ms = ms_between(o.front().first, opaque->first);
  if (std::next(opaque) != o.end())
    fades.out_ms = ms_between(std::next(opaque)->first, o.back().first);
  return fades;
}

struct Settings {
  int runs = 5;
  std::chrono::seconds idle{10};
  std::chrono::seconds bound{60};  // on each wait of a run
  fs::path minibrowser = TAVRIN_MINIBROWSER;
};

// The whole process tree's proportional memory, some seconds after the load.
constexpr std::chrono::seconds kPssAfterLoad{5};

void measure_tree_pss(pid_t pid, const std::string& own_name, Figures& figures) {
  double total = 0;
  for (const auto& [name, kib] : memory_by_program(pid, own_name, pss_kib)) {
    figures["PSS MiB: " + name] = kib / 1024;
    total += kib;
  }
  figures["PSS MiB: total"] = total / 1024;
}

// The figures common to both programs, taken once the page has loaded: idle cost, then peak
// memory just before the program is ended.
void measure_idle_and_memory(WindowWatcher& watcher, tt::ChildProcess& child,
                             const std::string& own_name, const Settings& settings,
                             Figures& figures) {
  const auto before = sample_cpu(child.pid());
  const auto helpers_before = descendants(child.pid());
  std::map<pid_t, CpuSample> helper_cpu;
  for (const pid_t h : helpers_before) helper_cpu[h] = sample_cpu(h);
  watcher.mark();
  const auto idle_to_pss = std::min<std::chrono::seconds>(kPssAfterLoad, settings.idle);
  watcher.pump_until([] { return false; }, idle_to_pss);
  measure_tree_pss(child.pid(), own_name, figures);
  watcher.pump_until([] { return false; }, settings.idle - idle_to_pss);
  const auto after = sample_cpu(child.pid());
  figures["idle CPU ms (main process)"] = after.cpu_ms - before.cpu_ms;
  figures["idle wake-ups (main process)"] = static_cast<double>(after.switches - before.switches);
  double helpers_ms = 0;
  for (const auto& [h, s] : helper_cpu) helpers_ms += sample_cpu(h).cpu_ms - s.cpu_ms;
  figures["idle CPU ms (helpers)"] = helpers_ms;
  figures["idle X events seen"] = static_cast<double>(watcher.events_since_mark());
  double total = 0;
  for (const auto& [name, kib] : memory_by_program(child.pid(), own_name, peak_rss_kib)) {
    figures["peak RSS MiB: " + name] = kib / 1024;
    total += kib;
  }
  figures["peak RSS MiB: total"] = total / 1024;
  figures["helper processes"] = static_cast<double>(descendants(child.pid()).size());
}

// What one run is measured on: a display of its own, the page server with the page and the
// address its load handler asks for, a watcher of the display's windows, a fresh folder (the
// player's, and a home folder for either program) and the clock of the two requests.
struct Stage {
  explicit Stage(const Settings& settings) : requests(server, settings.bound) {
    server.set_page_for(tt::kLiveChannelUrl, kPage);
    server.set_page_for(kLoadedUrl, "ok");
  }
  tt::TestDisplay display;
  tt::PageServer server;
  tt::XClient client{display.name()};
  WindowWatcher watcher{client};
  tt::PlayerFolder folder;
  RequestClock requests;
};

Figures run_player(const Settings& settings) {
  Stage stage(settings);
  auto& [display, server, client, watcher, folder, requests] = stage;

  const auto started = Clock::now();
  auto player = tt::start_player(folder, display, server);
  Figures figures;
  const auto loaded_and_shown = [&] {
    const auto* main = watcher.first_titled(tt::kMainTitlePrefix);
    return requests.navigation_ms() && main && fades_of(*main).in_ms;
  };
  if (!watcher.pump_until(loaded_and_shown, settings.bound))
    throw std::runtime_error("the player did not show its main window and load the page within " +
                             std::to_string(settings.bound.count()) +
                             " s; it wrote: " + player.stderr_text());
  if (const auto* splash = watcher.first_titled(tt::kSplashTitle)) {
    figures["start -> window mapped ms"] = ms_between(started, *splash->mapped);
    // The splash's fade-out ends with the window gone; wait for its last change.
    const auto fades = fades_of(*splash);
    if (fades.in_ms) figures["splash fade-in / pauses"] = *fades.in_ms / kSplashFadeMs;
    if (fades.out_ms) figures["splash fade-out / pauses"] = *fades.out_ms / kSplashFadeMs;
  }
  const auto* main = watcher.first_titled(tt::kMainTitlePrefix);
  figures["main fade-in / pauses"] = *fades_of(*main).in_ms / kMainFadeMs;
  figures["start -> main window mapped ms"] = ms_between(started, *main->mapped);
  figures["start -> page requested ms"] = ms_between(started, requests.page_time());
  // The fade ends where the property goes away; the page is asked for after it.
  const auto opaque = std::find_if(main->opacity.begin(), main->opacity.end(),
                                   [](const auto& change) { return change.second; });
  figures["main opaque -> page requested ms"] = ms_between(opaque->first, requests.page_time());
  figures["navigation -> load ms"] = *requests.navigation_ms();
  measure_idle_and_memory(watcher, player, "tavrin-tv", settings, figures);
  player.terminate();
  return figures;
}

Figures run_minibrowser(const Settings& settings) {
  Stage stage(settings);
  auto& [display, server, client, watcher, folder, requests] = stage;

  tt::ChildOptions options;
  options.argv = {settings.minibrowser.string(), tt::kLiveChannelUrl};
  options.environment = tt::program_environment(display, server, folder.path() / "home");
  options.output = tt::Output::Capture;
  options.working_directory = fs::temp_directory_path();
  const auto started = Clock::now();
  tt::ChildProcess browser(std::move(options));
  if (!watcher.pump_until([&] { return requests.navigation_ms() && watcher.first_mapped(); },
                          settings.bound))
    throw std::runtime_error("MiniBrowser did not map a window and load the page within " +
                             std::to_string(settings.bound.count()) +
                             " s; it wrote: " + browser.stderr_text());
  Figures figures;
  figures["start -> window mapped ms"] = ms_between(started, *watcher.first_mapped());
  figures["start -> page requested ms"] = ms_between(started, requests.page_time());
  figures["navigation -> load ms"] = *requests.navigation_ms();
  measure_idle_and_memory(watcher, browser, "MiniBrowser", settings, figures);
  browser.terminate();
  return figures;
}

struct Summary {
  double median = 0, min = 0, max = 0;
};

std::map<std::string, Summary> summarise(const std::vector<Figures>& runs) {
  std::map<std::string, std::vector<double>> values;
  for (const auto& run : runs)
    for (const auto& [name, value] : run) values[name].push_back(value);
  std::map<std::string, Summary> result;
  for (auto& [name, v] : values) {
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    result[name] = {median, v.front(), v.back()};
  }
  return result;
}

std::string cell(const Summary* s) {
  if (!s) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f [%.2f..%.2f]", s->median, s->min, s->max);
  return text;
}

void print_table(const std::map<std::string, Summary>& ours,
                 const std::map<std::string, Summary>& theirs, int runs) {
  std::set<std::string> names;
  for (const auto& [name, s] : ours) names.insert(name);
  for (const auto& [name, s] : theirs) names.insert(name);
  std::printf("\nmedian [min..max] of %d runs each; ratio = Tavrin TV / MiniBrowser (medians)\n\n",
              runs);
  std::printf("%-34s %-30s %-30s %s\n", "figure", "Tavrin TV", "MiniBrowser", "ratio");
  for (const auto& name : names) {
    const Summary* a = ours.contains(name) ? &ours.at(name) : nullptr;
    const Summary* b = theirs.contains(name) ? &theirs.at(name) : nullptr;
    std::string ratio = "-";
    if (a && b && b->median > 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", a->median / b->median);
      ratio = text;
    }
    std::printf("%-34s %-30s %-30s %s\n", name.c_str(), cell(a).c_str(), cell(b).c_str(),
                ratio.c_str());
  }
}

int parse_number(const std::string& text, const std::string& option) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value <= 0)
    throw std::invalid_argument(option + " needs a positive whole number, not \"" + text + "\"");
  return value;
}

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--runs") {
      settings.runs = parse_number(value(), arg);
    } else if (arg == "--idle-seconds") {
      settings.idle = std::chrono::seconds(parse_number(value(), arg));
    } else if (arg == "--minibrowser") {
      settings.minibrowser = value();
    } else if (arg == "--help") {
      std::printf(
          "usage: tavrin_start_benchmark [--runs N] [--idle-seconds S] [--minibrowser PATH]\n");
      std::exit(0);
    } else {
      throw std::invalid_argument("unknown argument \"" + arg + "\" (see --help)");
    }
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const auto settings = parse(argc, argv);
    if (!fs::exists(settings.minibrowser))
      throw std::runtime_error("no MiniBrowser at " + settings.minibrowser.string() +
                               " (Debian ships it in libwebkit2gtk-4.1-0)");
    const ScopedErrorHandler errors;
    std::vector<Figures> ours, theirs;
    for (int run = 1; run <= settings.runs; ++run) {
      std::fprintf(stderr, "run %d/%d: Tavrin TV\n", run, settings.runs);
      ours.push_back(run_player(settings));
      std::fprintf(stderr, "run %d/%d: MiniBrowser\n", run, settings.runs);
      theirs.push_back(run_minibrowser(settings));
    }
    print_table(summarise(ours), summarise(theirs), settings.runs);
    tavrin::bench::run_playback_benchmark(
        {settings.runs, settings.bound, settings.minibrowser, TAVRIN_PLAYBACK_STREAM});
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavrin_start_benchmark: %s\n", error.what());
    return 1;
  }
}
