// The test's session manager, from a client's side of its bus: what it answers, what it
// keeps, and what it shows of calls it does not serve.
#include "test_support/session_manager_stub.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "test_support/wait_until.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

// unique_ptr skips its deleter for a null pointer, so a connection that failed to open never
// reaches g_object_unref, which does not accept null.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Opens a private connection and, through the message-bus flag, has GDBus say Hello to the daemon,
// without which the bus would route no calls for it. On failure it records a test failure and
// returns null, which is why the tests assert the result before they use it.
Connection connect(const SessionManagerStub& session) {
  GError* error = nullptr;
  Connection c(g_dbus_connection_new_for_address_sync(
      session.bus_address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return c;
}

// A call to the session manager: its reply, or the error's text.
struct Result {
  Variant reply;
  std::string error;
};
// Blocks for at most 5000 ms. A floating arguments variant is consumed by the call, so callers
// build one in place and never unref it. One of the two members of the result is filled: the reply
// on success, the error text on failure.
Result call(GDBusConnection* c, const char* path, const char* interface, const char* method,
            GVariant* arguments) {
  GError* error = nullptr;
  Result r;
  r.reply.reset(g_dbus_connection_call_sync(c, "org.gnome.SessionManager", path, interface, method,
                                            arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                            nullptr, &error));
  if (error) {
    r.error = error->message;
    g_error_free(error);
  }
  return r;
}
Result manager(GDBusConnection* c, const char* method, GVariant* arguments) {
  return call(c, "/org/gnome/SessionManager", "org.gnome.SessionManager", method, arguments);
}

// Returns 0 when the call failed, after recording a test failure. The fixed 7 and "busy" are what
// the first test later looks for in the recorded call.
std::uint32_t inhibit(GDBusConnection* c, std::uint32_t flags) {
  auto r = manager(c, "Inhibit", g_variant_new("(susu)", "app", 7u, "busy", flags));
  EXPECT_TRUE(r.reply) << r.error;
  std::uint32_t cookie = 0;
  if (r.reply) g_variant_get(r.reply.get(), "(u)", &cookie);
  return cookie;
}

// The value is read into a gboolean because g_variant_get writes a whole gboolean for "b", which
// is wider than a C++ bool.
bool is_inhibited(GDBusConnection* c, std::uint32_t flags) {
  auto r = manager(c, "IsInhibited", g_variant_new("(u)", flags));
  EXPECT_TRUE(r.reply) << r.error;
  gboolean inhibited = FALSE;
  if (r.reply) g_variant_get(r.reply.get(), "(b)", &inhibited);
  return inhibited;
}

TEST(SupportSessionManager, RegistersInhibitsAndAsksTheClient) {
  SessionManagerStub session;
  EXPECT_FALSE(session.query_end_session(0)) << "asked with no client";
  auto c = connect(session);
  ASSERT_TRUE(c);

  auto registered = manager(c.get(), "RegisterClient", g_variant_new("(ss)", "app", "start-1"));
  ASSERT_TRUE(registered.reply) << registered.error;
  const gchar* path = nullptr;
  // "&o" lends a pointer into the reply instead of allocating, so the path is copied into a string
  // of its own on the next line.
  g_variant_get(registered.reply.get(), "(&o)", &path);
  const std::string client = path;
  ASSERT_EQ(session.clients().size(), 1u);
  EXPECT_EQ(session.clients()[0].app_id, "app");
  EXPECT_EQ(session.clients()[0].startup_id, "start-1");
  EXPECT_EQ(session.clients()[0].object_path, client);

  // Cookies are distinct and not zero (GTK takes zero for "not inhibited"); each one counts
  // for its own flags only, until it is let go.
  const auto logout = inhibit(c.get(), kInhibitLogout);
  // The flag 8 has to share no bit with kInhibitLogout, or the check after Uninhibit would still
  // find the logout flag inhibited through this cookie.
  const auto idle = inhibit(c.get(), 8);
  EXPECT_NE(logout, 0u);
  EXPECT_NE(logout, idle);
  EXPECT_TRUE(is_inhibited(c.get(), kInhibitLogout));
  EXPECT_FALSE(is_inhibited(c.get(), 2));
  EXPECT_TRUE(manager(c.get(), "Uninhibit", g_variant_new("(u)", logout)).reply);
  EXPECT_FALSE(is_inhibited(c.get(), kInhibitLogout));
  EXPECT_TRUE(is_inhibited(c.get(), 8));
  // Both requests are still listed although one was released: inhibits() is a history, and only
  // IsInhibited looks at which cookies are live.
  ASSERT_EQ(session.inhibits().size(), 2u);
  EXPECT_EQ(session.inhibits()[0].toplevel_xid, 7u);
  EXPECT_EQ(session.inhibits()[0].reason, "busy");
  EXPECT_EQ(session.uninhibits(), (std::vector<std::uint32_t>{logout}));

  // The query reaches a client listening on its object, and its answer is kept.
  std::atomic<std::uint32_t> query_flags = 0;
  // The callback runs in the main context that was the thread's default when subscribing, here the
  // global one. Nothing else runs that context, so the wait below has to iterate it or the signal
  // would never be delivered.
  const guint subscription = g_dbus_connection_signal_subscribe(
      c.get(), nullptr, "org.gnome.SessionManager.ClientPrivate", "QueryEndSession", client.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        std::uint32_t flags = 0;
        g_variant_get(parameters, "(u)", &flags);
        // The extra bit marks that a signal came at all, so the initial 0 cannot be mistaken for
        // an answer. A query with flags 1 is stored as 0x101.
        static_cast<std::atomic<std::uint32_t>*>(data)->store(flags | 0x100);
      },
      &query_flags, nullptr);
  // The bus handles a connection's messages in order: once this is answered, the match rule
  // of the subscription is in place.
  EXPECT_TRUE(Variant(g_dbus_connection_call_sync(
      c.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)));
  ASSERT_TRUE(session.query_end_session(1));
  EXPECT_TRUE(wait_until(
      [&] {
        // FALSE keeps the iteration from blocking, so wait_until can go on checking its own time
        // limit.
        g_main_context_iteration(nullptr, FALSE);
        return query_flags.load() == (1 | 0x100);
      },
      5s));
  g_dbus_connection_signal_unsubscribe(c.get(), subscription);
  // The client answers on the object path it was given at registration, and the stub uses that
  // path to tell whose answer it is.
  auto answered = call(c.get(), client.c_str(), "org.gnome.SessionManager.ClientPrivate",
                       "EndSessionResponse", g_variant_new("(bs)", FALSE, "no"));
  EXPECT_TRUE(answered.reply) << answered.error;
  ASSERT_EQ(session.answers().size(), 1u);
  EXPECT_FALSE(session.answers()[0].is_ok);
  EXPECT_EQ(session.answers()[0].reason, "no");
  EXPECT_EQ(session.answers()[0].client_path, client);
  // GetId above does not show here because it was addressed to the bus daemon and never reached
  // the stub's connection.
  EXPECT_TRUE(session.unexpected_calls().empty());
}

// What the stand-in lacks is answered at once with an error and shows, rather than a client
// waiting on it for ever.
TEST(SupportSessionManager, CallsItDoesNotServeFailAndAreShown) {
  SessionManagerStub session;
  auto c = connect(session);
  ASSERT_TRUE(c);
  // The variants are floating and each is consumed by its one call, so the table can be walked a
  // single time.
  struct Case {
    const char* interface;
    const char* method;
    GVariant* arguments;
  };
  const Case cases[] = {
      {"org.gnome.SessionManager", "Logout", g_variant_new("(u)", 0u)},
      {"org.gnome.SessionManager", "Inhibit", g_variant_new("(su)", "app", 1u)},  // too few
      {"org.freedesktop.DBus.Properties", "Get",
       g_variant_new("(ss)", "org.gnome.SessionManager", "InhibitedActions")},
  };
  // Each case fails for a different reason: Logout is not in the interface, Inhibit has the
  // signature "su" where "susu" is declared, and Get asks for a property that the interface does
  // not declare.
  for (const auto& k : cases) {
    auto r = call(c.get(), "/org/gnome/SessionManager", k.interface, k.method, k.arguments);
    EXPECT_FALSE(r.reply) << k.method;
    EXPECT_FALSE(r.error.empty()) << k.method;
  }
  const auto unexpected = session.unexpected_calls();
  // The calls were made one after another, each waiting for its error, so the list has them in the
  // order of the table.
  ASSERT_EQ(unexpected.size(), 3u);
  EXPECT_NE(unexpected[0].find("org.gnome.SessionManager.Logout"), std::string::npos);
  EXPECT_NE(unexpected[1].find("Inhibit"), std::string::npos);
  EXPECT_NE(unexpected[2].find("Get"), std::string::npos);
  // GDBus refused the short Inhibit before the stub's handler ran, so it is logged as a call but
  // no request was stored.
  EXPECT_TRUE(session.inhibits().empty());
}

TEST(SupportSessionManager, EachHasABusOfItsOwn) {
  SessionManagerStub first;
  // An optional lets the second stub be destroyed in mid-test, to show that the end of its bus
  // leaves the first one serving.
  std::optional<SessionManagerStub> second(std::in_place);
  EXPECT_NE(first.bus_address(), second->bus_address());
  second.reset();
  auto c = connect(first);
  ASSERT_TRUE(c);
  EXPECT_TRUE(manager(c.get(), "IsInhibited", g_variant_new("(u)", 1u)).reply);
}

}  // namespace
}  // namespace tavrin::test
