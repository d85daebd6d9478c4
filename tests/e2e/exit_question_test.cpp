// Every road to the exit question, from outside: the close button, Esc in the page, the
// window manager's close request from Alt+F4 and from another program; and what OK leaves.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "player.h"
#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

constexpr XKeySym kEscape = 0xFF1B;
constexpr XKeySym kReturn = 0xFF0D;
constexpr XKeySym kF4 = 0xFFC1;
constexpr const char* kQuestionTitle = "退出";

// A started player showing its page, at (102, 106) on the 1024 x 768 test display.
template <WindowManager kManager>
class ExitQuestionOn : public ::testing::Test {
 protected:
  void SetUp() override {
    server.set_page(kGreenPage);
    player.emplace(start_player(folder, display, server));
    ASSERT_TRUE(wait_until([&] { return green_page_shown(x); }, 40s)) << player->stderr_text();
    main = main_window_of(x, player->pid(), Visibility::Viewable).value_or(0);
    ASSERT_NE(main, 0u);
  }

  std::vector<XWindow> questions() {
    return x.windows_titled(kQuestionTitle, Visibility::Viewable);
  }
  bool asked(std::size_t count = 1) {
    return wait_until([&] { return questions().size() == count; }, 10s);
  }
  // The page takes the focus from a click into it.
  void focus_page() { x.click(102 + 410, 106 + 300); }

  void expect_clean_exit() {
    auto status = player->wait_for_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
    EXPECT_TRUE(x.windows_of_pid(player->pid(), Visibility::Any).empty());
    // The web view's helper processes are in the player's process group: none outlives it.
    // A bus that D-Bus started for a program run without a session bus is the bus's own.
    auto helpers = [&] {
      auto left = running_in_group(player->pid());
      return std::ranges::count_if(left,
                                   [](const auto& p) { return !p.name.starts_with("dbus-"); });
    };
    EXPECT_TRUE(wait_until([&] { return helpers() == 0; }, 10s))
        << "a helper process of the player is still running";
  }

  // The main window is activated while the question is open: the question comes forward again
  // with the keyboard, answers Esc (Cancel, the player goes on) and, asked again, Return (OK,
  // the player ends). It has a task-bar entry of its own.
  template <typename Activation>
  void expect_the_question_back_after(Activation activate_main) {
    for (auto [key, ends] : {std::pair{kEscape, false}, {kReturn, true}}) {
      x.click(102 + 796, 106 + 21);
      ASSERT_TRUE(asked());
      const XWindow box = questions().front();
      const auto state = x.net_wm_state(box);
      EXPECT_EQ(std::ranges::count(state, "_NET_WM_STATE_SKIP_TASKBAR"), 0)
          << "left out of the task bar";
      ASSERT_TRUE(wait_until([&] { return x.has_focus(box); }, 10s));
      activate_main();
      EXPECT_TRUE(wait_until([&] { return x.has_focus(box); }, 10s))
          << "the keyboard stayed with the main window";
      x.key_tap(key);
      if (ends) {
        expect_clean_exit();
      } else {
        EXPECT_TRUE(asked(0)) << "Esc did not reach the question";
        EXPECT_FALSE(player->wait_for_exit(300ms));
      }
    }
  }

  TestDisplay display{{.window_manager = kManager}};
  PageServer server;
  PlayerFolder folder;
  XClient x{display.name()};
  std::optional<ChildProcess> player;
  XWindow main = 0;
};
using ExitQuestion = ExitQuestionOn<WindowManager::Openbox>;
using ExitQuestionWithoutWindowManager = ExitQuestionOn<WindowManager::Off>;

TEST_F(ExitQuestion, TheCloseButtonAsksAndCancelChangesNothing) {
  x.click(102 + 796, 106 + 21);
  ASSERT_TRUE(asked());
  x.key_tap(kEscape);  // Esc in the box is Cancel
  EXPECT_TRUE(asked(0));
  EXPECT_FALSE(player->wait_for_exit(500ms));
  EXPECT_TRUE(green_page_shown(x)) << "the page goes on";
  EXPECT_EQ(x.geometry(main), (Rect{102, 106, 820, 556}));
}

TEST_F(ExitQuestion, EscInThePageAsksShiftEscDoesNotAndOkEnds) {
  focus_page();
  x.key_tap(kEscape, kShift);
  EXPECT_FALSE(wait_until([&] { return !questions().empty(); }, 1s)) << "Shift+Esc asked";
  x.key_tap(kEscape);
  ASSERT_TRUE(asked());
  x.key_tap(kReturn);  // Enter is the default button, OK
  expect_clean_exit();
}

TEST_F(ExitQuestion, AltF4AsksThroughTheWindowManager) {
  focus_page();
  x.key_tap(kF4, kAlt);
  ASSERT_TRUE(asked());
  x.key_tap(kEscape);
  EXPECT_TRUE(asked(0));
  EXPECT_FALSE(player->wait_for_exit(500ms));
}

// A close from another program while the question is open shows a second question over the
// first; Cancel in the second leaves the first, whose OK then ends the program.
TEST_F(ExitQuestion, ASecondCloseRequestAsksAgainOverTheFirst) {
  auto close_from_outside = [&] {
    ChildOptions options;
    options.argv = {"wmctrl", "-i", "-c", std::to_string(main)};
    options.environment = {{"DISPLAY", display.name()}};
    ChildProcess wmctrl(std::move(options));
    ASSERT_TRUE(wmctrl.wait_for_exit(10s));
  };
  close_from_outside();
  ASSERT_TRUE(asked(1));
  close_from_outside();
  ASSERT_TRUE(asked(2));
  x.key_tap(kEscape);
  ASSERT_TRUE(asked(1));
  EXPECT_FALSE(player->wait_for_exit(300ms));
  x.key_tap(kReturn);
  expect_clean_exit();
}

// Activated by the window manager, as a click on its task-bar entry or `wmctrl -a` does.
TEST_F(ExitQuestion, ActivatingTheMainWindowBringsTheQuestionForward) {
  expect_the_question_back_after([&] {
    PropertyChanges activations(display.name(), x.root(), "_NET_ACTIVE_WINDOW");
    ChildOptions activate;
    activate.argv = {"wmctrl", "-i", "-a", std::to_string(main)};
    activate.environment = {{"DISPLAY", display.name()}};
    ASSERT_TRUE(ChildProcess(std::move(activate)).wait_for_exit(10s));
    ASSERT_TRUE(wait_until([&] { return activations.count() > 0; }, 10s))
        << "the window manager did not act on the activation";
  });
}

// With no window manager, a client gives the main window the keyboard itself.
TEST_F(ExitQuestionWithoutWindowManager, FocusingTheMainWindowBringsTheQuestionForward) {
  expect_the_question_back_after([&] { x.set_focus(main); });
}

// A close request while the main window fades in: the fade holds at its alpha while the
// question is open and goes on after Cancel.
TEST(ExitQuestionDuringTheFade, TheFadeWaitsForTheAnswer) {
  TestDisplay display;
  PageServer server;
  PlayerFolder folder;
  XClient x{display.name()};
  auto player = start_player(folder, display, server);
  std::optional<XWindow> main;
  // Found while it is becoming opaque: shown, with an opacity below full.
  ASSERT_TRUE(wait_until(
      [&] {
        auto shown = main_window_of(x, player.pid(), Visibility::Viewable);
        auto o = shown ? x.opacity(*shown) : std::nullopt;
        if (o && *o < 0x80000000u) main = shown;
        return main.has_value();
      },
      30s, 1ms))
      << player.stderr_text();
  ChildOptions close;
  close.argv = {"wmctrl", "-i", "-c", std::to_string(*main)};
  close.environment = {{"DISPLAY", display.name()}};
  ASSERT_TRUE(ChildProcess(std::move(close)).wait_for_exit(10s));
  ASSERT_TRUE(x.wait_for_window_titled(kQuestionTitle, 10s));
  const auto held = x.opacity(*main);
  ASSERT_TRUE(held);
  EXPECT_LT(*held, 0xFFFFFFFFu) << "the fade had ended before the question";
  wait_until([] { return false; }, 1500ms);  // longer than the whole fade
  EXPECT_EQ(x.opacity(*main), held) << "the fade went on while the question was open";
  x.key_tap(kEscape);
  EXPECT_TRUE(wait_until(
      [&] {
        auto o = x.opacity(*main);
        return !o || *o == 0xFFFFFFFFu;
      },
      10s))
      << "the fade did not finish after Cancel";
  EXPECT_TRUE(server.wait_for_request(kLiveChannelUrl, 10s)) << "the start did not go on";
}

}  // namespace
}  // namespace tavrin::test
