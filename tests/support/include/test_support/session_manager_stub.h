#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

struct RegisteredClient {
  std::string app_id;
  std::string startup_id;
  std::string object_path;  // what RegisterClient answered
};

struct InhibitCall {
  std::string app_id;
  std::uint32_t toplevel_xid = 0;
  std::string reason;
  std::uint32_t flags = 0;
  std::uint32_t cookie = 0;  // what Inhibit answered
};

struct EndSessionAnswer {
  std::string client_path;
  bool is_ok = false;
  std::string reason;
};

// gnome-session's inhibit flags, as GTK passes them on.
inline constexpr std::uint32_t kInhibitLogout = 1;

// A session bus of a test's own (a private dbus-daemon) and on it a small stand-in for the
// desktop's session manager: it owns org.gnome.SessionManager, hands out client objects,
// keeps inhibitors, records what the program under test called, and can ask the registered
// client whether the session may end. The service runs on a thread of its own, so the test
// thread may wait on what it records; every accessor may be called from any thread.
//
// Every incoming method call is logged; one the stand-in does not serve is answered with an
// error and also shows in unexpected_calls(), so a program that needs more of the session
// manager than this shows it instead of hanging.
class SessionManagerStub {
 public:
  // Returns once the bus runs and the name is owned; throws std::runtime_error, with what
  // the bus said, when either fails within ready_timeout.
  explicit SessionManagerStub(
      std::chrono::milliseconds ready_timeout = std::chrono::milliseconds(15000));
  ~SessionManagerStub();
  SessionManagerStub(const SessionManagerStub&) = delete;
  SessionManagerStub& operator=(const SessionManagerStub&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& bus_address() const;

  std::vector<RegisteredClient> clients() const;
  std::vector<InhibitCall> inhibits() const;
  std::vector<std::uint32_t> uninhibits() const;  // cookies
  std::vector<EndSessionAnswer> answers() const;  // EndSessionResponse calls
  // Every method call that reached the stand-in, in order: "Interface.Member path".
  std::vector<std::string> calls() const;
  std::vector<std::string> unexpected_calls() const;
  // What happened, in order: "RegisterClient", "Inhibit", "Uninhibit", "EndSessionResponse",
  // "QueryEndSession" (sent), so a test can tell a refusal taken before the answer from one
  // taken after it.
  std::vector<std::string> events() const;

  // Sends QueryEndSession(flags) to the last registered client; false when none registered.
  bool query_end_session(std::uint32_t flags = 0);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tavrin::test
