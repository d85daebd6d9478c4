// The desktop session ends: the session manager asks the player, the player asks its user
// with the exit question, and the answer either holds the logout back or ends the player.
// The session manager is the test's own, on a bus of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "player.h"
#include "test_support/session_manager_stub.h"
#include "test_support/wait_until.h"
#include "test_support/x_client.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

constexpr XKeySym kEscape = 0xFF1B;
constexpr XKeySym kReturn = 0xFF0D;
constexpr const char* kQuestionTitle = "退出";
constexpr const char* kApplicationId = "example.tavrin.TavrinTV";

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// A player showing its page on a desktop whose session manager it has registered with.
class SessionEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    server.set_page(kGreenPage);
    PlayerOptions options;
    options.environment = {{"DBUS_SESSION_BUS_ADDRESS", session.bus_address()},
                           {"DESKTOP_AUTOSTART_ID", std::nullopt}};
    player.emplace(start_player(folder, display, server, options));
    ASSERT_TRUE(wait_until([&] { return !session.clients().empty(); }, 30s))
        << "the player never registered with the session manager\n"
        << player->stderr_text();
    // GTK's proxy of the client object reads its properties after subscribing to its
    // signals: once that read is seen, a query reaches the player.
    const auto read_client =
        "org.freedesktop.DBus.Properties.GetAll " + session.clients()[0].object_path;
    ASSERT_TRUE(
        wait_until([&] { return std::ranges::count(session.calls(), read_client) == 1; }, 10s))
        << joined(session.calls());
    ASSERT_TRUE(wait_until([&] { return green_page_shown(x); }, 40s)) << player->stderr_text();
    main = main_window_of(x, player->pid(), Visibility::Viewable).value_or(0);
    ASSERT_NE(main, 0u);
  }

  void TearDown() override {
    // Whatever else happened, the player asked for nothing the session manager lacks.
    EXPECT_TRUE(session.unexpected_calls().empty()) << joined(session.unexpected_calls());
    RecordProperty("session_events", joined(session.events()));
    RecordProperty("session_calls", joined(session.calls()));
  }

  bool asked(std::size_t count = 1) {
    return wait_until(
        [&] { return x.windows_titled(kQuestionTitle, Visibility::Viewable).size() == count; },
        10s);
  }

  // One end-of-session query, refused with Cancel in the question it brings over those open
  // already; returns once GTK has answered it.
  void refuse_a_query(std::size_t answers_before, std::size_t questions_open = 0) {
    ASSERT_TRUE(session.query_end_session(0));
    ASSERT_TRUE(asked(questions_open + 1)) << "the session's end did not ask\n"
                                           << player->stderr_text();
    // GTK answers only when the player's handler returns, so not while the question is open.
    EXPECT_FALSE(wait_until([&] { return session.answers().size() > answers_before; }, 500ms))
        << "answered before the user did";
    x.key_tap(kEscape);  // the newest question has the focus
    ASSERT_TRUE(asked(questions_open));
    ASSERT_TRUE(wait_until([&] { return session.answers().size() == answers_before + 1; }, 10s))
        << joined(session.events());
  }

  SessionManagerStub session;
  TestDisplay display;
  PageServer server;
  PlayerFolder folder;
  XClient x{display.name()};
  std::optional<ChildProcess> player;
  XWindow main = 0;
};

TEST_F(SessionEnd, CancelHoldsTheLogoutBackAndTheProgramGoesOn) {
  const auto clients = session.clients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].app_id, kApplicationId);
  EXPECT_EQ(clients[0].startup_id, "");

  refuse_a_query(0);

  const auto inhibits = session.inhibits();
  ASSERT_EQ(inhibits.size(), 1u) << joined(session.events());
  EXPECT_EQ(inhibits[0].app_id, kApplicationId);
  EXPECT_NE(inhibits[0].flags & kInhibitLogout, 0u) << inhibits[0].flags;
  EXPECT_FALSE(inhibits[0].reason.empty());
  // The session manager weighs inhibitors when the answer comes: the refusal must be there
  // first, or the logout goes ahead.
  const auto events = session.events();
  const auto inhibit = std::ranges::find(events, "Inhibit");
  const auto answer = std::ranges::find(events, "EndSessionResponse");
  EXPECT_LT(inhibit, answer) << joined(events);
  EXPECT_EQ(session.answers()[0].client_path, clients[0].object_path);
  RecordProperty("answer_is_ok", session.answers()[0].is_ok ? "true" : "false");
  EXPECT_TRUE(session.uninhibits().empty()) << "the refusal was let go";

  EXPECT_FALSE(player->wait_for_exit(500ms)) << player->stderr_text();
  EXPECT_TRUE(x.is_viewable(main));
  EXPECT_TRUE(green_page_shown(x)) << "the page goes on";
}

// A later query asks again, keeps the one inhibitor it has, and OK ends the program.
TEST_F(SessionEnd, AQueryAfterARefusalAsksAgainAndOkEnds) {
  refuse_a_query(0);
  ASSERT_TRUE(session.query_end_session(0));
  ASSERT_TRUE(asked()) << "the second query did not ask\n" << player->stderr_text();
  EXPECT_EQ(session.inhibits().size(), 1u) << joined(session.events());
  x.key_tap(kReturn);  // OK, the default button
  auto status = player->wait_for_exit(10s);
  ASSERT_TRUE(status) << "OK did not end the player";
  EXPECT_TRUE(status->exited_with(0)) << status->describe();
  EXPECT_TRUE(x.windows_of_pid(player->pid(), Visibility::Any).empty());
  EXPECT_EQ(session.inhibits().size(), 1u);
  // The player ends inside the query, so what else reaches the session manager is GTK's
  // business; it is kept for the record.
  RecordProperty("uninhibits_after_ok", static_cast<int>(session.uninhibits().size()));
  RecordProperty("answers_after_ok", static_cast<int>(session.answers().size()));
}

// The session ends while the user is being asked already: a second question comes over the
// first; Cancel in it holds the logout back and leaves the first, whose OK ends the program.
TEST_F(SessionEnd, TheEndWhileTheQuestionIsOpenAsksAgainOverIt) {
  x.click(102 + 796, 106 + 21);  // the close button
  ASSERT_TRUE(asked()) << player->stderr_text();
  refuse_a_query(0, 1);
  ASSERT_EQ(session.inhibits().size(), 1u) << joined(session.events());
  EXPECT_FALSE(player->wait_for_exit(500ms));

  x.key_tap(kReturn);  // OK in the first question
  auto status = player->wait_for_exit(10s);
  ASSERT_TRUE(status) << "OK did not end the player";
  EXPECT_TRUE(status->exited_with(0)) << status->describe();
  EXPECT_TRUE(x.windows_of_pid(player->pid(), Visibility::Any).empty());
}

}  // namespace
}  // namespace tavrin::test
