// One long run of the player: hundreds of pop-up menus, about windows and minimise-restore
// cycles, after which it holds no more memory, descriptors, windows or helper processes than
// after one cycle of each, still shows its page and still ends when asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "player.h"
#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr XKeySym kEscape = 0xFF1B;
constexpr XKeySym kReturn = 0xFF0D;
constexpr const char* kAboutTitle = "关于...";

std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text.empty() ? "(none)" : text;
}

// A descriptor's target with the kernel's object number left out ("socket:[4711]" becomes
// "socket:"): a connection made anew under the same number is the same holding.
std::string without_object_number(const std::string& descriptor) {
  const auto bracket = descriptor.find(":[");
  return bracket == std::string::npos ? descriptor : descriptor.substr(0, bracket + 1);
}

// What the player holds at one moment.
struct Holdings {
  long rss_kib = 0;
  long server_rss_kib = 0;
  std::vector<std::string> descriptors;  // "number -> target", object numbers left out
  std::vector<std::string> windows;      // "id title", sorted
  std::vector<std::string> helpers;      // "pid name" of the process group, sorted
};

class Endurance : public ::testing::Test {
 protected:
  void SetUp() override {
    server.set_page(kGreenPage);
    player.emplace(start_player(folder, display, server));
    ASSERT_TRUE(wait_until([&] { return green_page_shown(x); }, 40s)) << player->stderr_text();
    main = main_window_of(x, player->pid());
    ASSERT_TRUE(main);
  }

  long rss_kib() const { return status_value(proc_dir(player->pid()), "VmRSS").value_or(0); }
  bool holds_open(const std::string& file) const {
    const auto open = open_descriptors(player->pid());
    return std::any_of(open.begin(), open.end(),
                       [&](const std::string& d) { return d.ends_with(" -> " + file); });
  }

  Holdings holdings() const {
    Holdings h;
    h.rss_kib = rss_kib();
    // Pixmaps and pictures the player forgets to free grow the X server, not the player.
    h.server_rss_kib = status_value(proc_dir(display.server_pid()), "VmRSS").value_or(0);
    for (const auto& d : open_descriptors(player->pid()))
      h.descriptors.push_back(without_object_number(d));
    for (auto w : x.windows_of_pid(player->pid(), Visibility::Any))
      h.windows.push_back(std::to_string(w) + " " + x.title(w).value_or("(untitled)"));
    for (const auto& p : running_in_group(player->pid()))
      h.helpers.push_back(std::to_string(p.pid) + " " + p.name);
    std::sort(h.windows.begin(), h.windows.end());
    std::sort(h.helpers.begin(), h.helpers.end());
    return h;
  }

  // Pops the title strip's menu up under the pointer. Two right presses within the double
  // click time and distance make a right double click, which opens nothing; so successive
  // presses alternate between two points of the strip further apart than that distance
  // instead of waiting the double click time out.
  ::testing::AssertionResult pop_up_menu() {
    menu_x = menu_x == 400 ? 420 : 400;
    x.move_pointer(menu_x, 126);
    x.button_press(3);
    x.button_release(3);
    if (!wait_until([&] { return window_at(x, menu_x + 3, 129); }, 20s))
      return ::testing::AssertionFailure() << "no menu at the pointer (" << menu_x << ",126)";
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult menu_cycle() {
    if (auto shown = pop_up_menu(); !shown) return shown;
    x.key_tap(kEscape);
    if (!wait_until([&] { return !window_at(x, menu_x + 3, 129); }, 20s))
      return ::testing::AssertionFailure() << "Esc left the menu open";
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult about_cycle() {
    if (auto shown = pop_up_menu(); !shown) return shown;
    x.click(menu_x + 30, 169);  // the second entry
    if (!x.wait_for_window_titled(kAboutTitle, 10s))
      return ::testing::AssertionFailure() << "the about window did not open";
    x.key_tap(kEscape);
    if (!wait_until([&] { return x.windows_titled(kAboutTitle, Visibility::Any).empty(); }, 20s))
      return ::testing::AssertionFailure() << "Esc left an about window";
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult minimise_cycle() {
    x.click(102 + 764, 106 + 20);
    if (!wait_until([&] { return !x.is_viewable(*main); }, 20s))
      return ::testing::AssertionFailure() << "the main window stayed on the screen";
    // Restored as from the task bar: the window manager's own activation.
    ChildOptions restore;
    restore.argv = {"wmctrl", "-i", "-a", std::to_string(*main)};
    restore.environment = {{"DISPLAY", display.name()}};
    auto status = ChildProcess(std::move(restore)).wait_for_exit(10s);
    if (!status || !status->exited_with(0))
      return ::testing::AssertionFailure()
             << "wmctrl: " << (status ? status->describe() : "still running");
    if (!wait_until([&] { return x.is_viewable(*main); }, 20s))
      return ::testing::AssertionFailure() << "the main window did not come back";
    // Off the button, as a user goes on: resting there brings up its tooltip, a window of
    // its own that GTK may make anew for a later showing.
    x.move_pointer(400, 126);
    return ::testing::AssertionSuccess();
  }

  TestDisplay display;
  PageServer server;
  PlayerFolder folder;
  XClient x{display.name()};
  std::optional<ChildProcess> player;
  std::optional<XWindow> main;
  int menu_x = 420;  // where the last right press on the strip was
};

// Growth of the player's resident memory over each kind of cycles, and over all of them.
// Without a leak the player grew by 0.1 to 0.3 MiB over all 800 cycles and by at most 0.22 MiB
// in one kind, swinging by up to 70 KiB between samples 50 cycles apart. A leak first fills
// the free memory the heap already holds: with 4 KiB leaked a menu by hand, the first 300
// menus showed nothing and the next 200 grew 4 KiB each, 0.8 MiB in all. The bounds stand at
// three times the worst growth seen without a leak, so that a busier machine does not trip
// them; a leak of 10 KiB a cycle or more is well past them.
constexpr long kRssSlackPerKindKib = 1024;
constexpr long kRssSlackKib = 2048;
// The X server holds the pixmaps and pictures of the player and of the compositor; a forgotten
// about window's picture alone is some 450 KiB. The server swings by 3 MiB as the compositor
// lets go of a minimised window's pictures, and ended level or lower in every run.
constexpr long kServerRssSlackKib = 4096;

TEST_F(Endurance, HundredsOfCyclesLeaveNothingBehind) {
  struct CycleKind {
    const char* name;
    int count;
    std::function<::testing::AssertionResult()> run;
  };
  const CycleKind kinds[] = {
      {"menu", 500, [this] { return menu_cycle(); }},
      {"about", 200, [this] { return about_cycle(); }},
      {"minimise", 100, [this] { return minimise_cycle(); }},
  };
  // Caches, fonts and the first window of each kind are made by the first cycle: that is the
  // level to hold to.
  for (const auto& kind : kinds) ASSERT_TRUE(kind.run()) << kind.name << " warm-up";
  // WebKit's memory-pressure monitor opens its /proc and cgroup files at its first poll, some
  // five seconds after the web process pool starts, and keeps them: not a growth of the cycles.
  wait_until([&] { return holds_open("/proc/meminfo"); }, 20s);
  const Holdings before = holdings();
  RecordProperty("rss_kib_after_warm_up", static_cast<int>(before.rss_kib));
  RecordProperty("server_rss_kib_after_warm_up", static_cast<int>(before.server_rss_kib));
  RecordProperty("descriptors_after_warm_up", static_cast<int>(before.descriptors.size()));

  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto ms = [](Clock::duration d) {
    return static_cast<int>(duration_cast<milliseconds>(d).count());
  };
  for (const auto& kind : kinds) {
    const long rss_at_start = rss_kib();
    Clock::duration total{};
    Clock::duration longest{};
    std::string trace;  // the RSS every 50 cycles, to show a slope
    for (int i = 1; i <= kind.count; ++i) {
      const auto start = Clock::now();
      ASSERT_TRUE(kind.run()) << kind.name << " cycle " << i << " of " << kind.count;
      const auto took = Clock::now() - start;
      total += took;
      longest = std::max(longest, took);
      if (i % 50 == 0) trace += (trace.empty() ? "" : " ") + std::to_string(rss_kib());
    }
    const long rss_at_end = rss_kib();
    const std::string key = kind.name;
    RecordProperty(key + "_cycles", kind.count);
    RecordProperty(key + "_total_ms", ms(total));
    RecordProperty(key + "_mean_ms", ms(total) / kind.count);
    RecordProperty(key + "_longest_ms", ms(longest));
    RecordProperty(key + "_rss_kib_before", static_cast<int>(rss_at_start));
    RecordProperty(key + "_rss_kib_after", static_cast<int>(rss_at_end));
    RecordProperty(key + "_rss_kib_every_50", trace);
    EXPECT_LE(rss_at_end, rss_at_start + kRssSlackPerKindKib)
        << kind.count << " " << kind.name << " cycles grew the player from " << rss_at_start
        << " KiB to " << rss_at_end << " KiB (every 50: " << trace << ")";
  }

  // What is let go in idle callbacks after the last cycle has a moment to go.
  wait_until(
      [&] {
        const Holdings now = holdings();
        return now.rss_kib <= before.rss_kib + kRssSlackKib &&
               now.descriptors == before.descriptors && now.windows == before.windows &&
               now.helpers == before.helpers;
      },
      20s, 100ms);
  const Holdings after = holdings();
  RecordProperty("rss_kib_after_all", static_cast<int>(after.rss_kib));
  RecordProperty("server_rss_kib_after_all", static_cast<int>(after.server_rss_kib));
  RecordProperty("descriptors_after_all", static_cast<int>(after.descriptors.size()));
  EXPECT_LE(after.rss_kib, before.rss_kib + kRssSlackKib);
  EXPECT_LE(after.server_rss_kib, before.server_rss_kib + kServerRssSlackKib);
  EXPECT_EQ(after.descriptors, before.descriptors)
      << "after: " << listed(after.descriptors) << "\nbefore: " << listed(before.descriptors);
  EXPECT_EQ(after.windows, before.windows)
      << "after: " << listed(after.windows) << "\nbefore: " << listed(before.windows);
  EXPECT_EQ(after.helpers, before.helpers)
      << "after: " << listed(after.helpers) << "\nbefore: " << listed(before.helpers);

  EXPECT_TRUE(green_page_shown(x)) << "the page is gone";
  x.click(102 + 796, 106 + 21);  // "×": the question
  ASSERT_TRUE(x.wait_for_window_titled("退出", 10s));
  x.key_tap(kReturn);
  auto status = player->wait_for_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

}  // namespace
}  // namespace tavrin::test
