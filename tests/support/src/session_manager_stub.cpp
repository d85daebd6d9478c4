/*
 * Starts a private dbus-daemon and plays the GNOME session manager on it, so a test can see how an
 * application registers, inhibits and answers the end of a session. The constructor brings up the
 * bus, connects, exports the manager object, takes the well-known name and only then starts a
 * service thread that runs the method handlers. A message filter logs incoming calls before they
 * are dispatched, and the handlers keep their own records. Filter, handlers and the test's getters
 * meet in one State, whose records are guarded by its mutex.
 */
#include "test_support/session_manager_stub.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "test_support/child_process.h"
#include "test_support/temp_folder.h"
#include "test_support/unique_fd.h"

namespace tavrin::test {

namespace fs = std::filesystem;

namespace {

// The bus name and the manager's interface share the same text but are used in different places:
// this one in RequestName, kManager for the interface lookup and the call table.
constexpr const char* kName = "org.gnome.SessionManager";
constexpr const char* kPath = "/org/gnome/SessionManager";
constexpr const char* kManager = "org.gnome.SessionManager";
constexpr const char* kClientPrivate = "org.gnome.SessionManager.ClientPrivate";
// The first number after standard input, output and error. The daemon is told to print its address
// there, apart from its ordinary output.
constexpr int kAddressFdInChild = 3;

// The part of gnome-session's interfaces that GTK's application class uses.
constexpr const char* kIntrospection = R"(<node>
  <interface name='org.gnome.SessionManager'>
    <method name='RegisterClient'>
      <arg type='s' direction='in'/><arg type='s' direction='in'/>
      <arg type='o' direction='out'/>
    </method>
    <method name='UnregisterClient'><arg type='o' direction='in'/></method>
    <method name='Inhibit'>
      <arg type='s' direction='in'/><arg type='u' direction='in'/>
      <arg type='s' direction='in'/><arg type='u' direction='in'/>
      <arg type='u' direction='out'/>
    </method>
    <method name='Uninhibit'><arg type='u' direction='in'/></method>
    <method name='IsInhibited'><arg type='u' direction='in'/><arg type='b' direction='out'/></method>
  </interface>
  <interface name='org.gnome.SessionManager.ClientPrivate'>
    <method name='EndSessionResponse'>
      <arg type='b' direction='in'/><arg type='s' direction='in'/>
    </method>
    <signal name='Stop'/>
    <signal name='QueryEndSession'><arg type='u'/></signal>
    <signal name='EndSession'><arg type='u'/></signal>
    <signal name='CancelEndSession'/>
  </interface>
</node>)";

// Calls the stand-in answers, by interface, member and signature; GDBus itself answers the
// standard interfaces from the introspection data above.
struct KnownCall {
  const char* interface;
  const char* member;
  const char* signature;
};
// Used only to sort calls into expected and unexpected; it does not affect how they are answered.
// A new method needs a row here as well as an entry in the introspection data and a branch in a
// handler, or its calls are reported as unexpected.
constexpr KnownCall kKnownCalls[] = {
    {kManager, "RegisterClient", "ss"},
    {kManager, "UnregisterClient", "o"},
    {kManager, "Inhibit", "susu"},
    {kManager, "Uninhibit", "u"},
    {kManager, "IsInhibited", "u"},
    {kClientPrivate, "EndSessionResponse", "bs"},
    {"org.freedesktop.DBus.Properties", "GetAll", "s"},
    {"org.freedesktop.DBus.Introspectable", "Introspect", ""},
    {"org.freedesktop.DBus.Peer", "Ping", ""},
};

// These deleters each drop one reference or free one error. unique_ptr does not call its deleter
// for null, so they need no check.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct LoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Copes with a call that failed without filling in an error.
std::string message_of(const ErrorPtr& error) { return error ? error->message : "unknown error"; }

// A session bus that activates no services: what the installed desktop would start on
// demand (dconf, the accessibility bus, a proxy resolver) stays out of the test.
ChildProcess start_bus(const TempFolder& folder, std::chrono::milliseconds timeout,
                       std::string& address) {
  const auto config = folder.path() / "bus.conf";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the daemon reads it.
  std::ofstream(config) << "<busconfig>\n"
                        << "  <type>session</type>\n"
                        << "  <listen>unix:dir=" << folder.path().string() << "</listen>\n"
                        << "  <auth>EXTERNAL</auth>\n"
                        << "  <policy context='default'>\n"
                        << "    <allow send_destination='*' eavesdrop='true'/>\n"
                        << "    <allow eavesdrop='true'/>\n"
                        << "    <allow own='*'/>\n"
                        << "  </policy>\n"
                        << "</busconfig>\n";
  int ends[2];
  // Close-on-exec keeps both ends out of child processes; the daemon gets the writing end through
  // pass_fds alone.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  UniqueFd reading(ends[0]);
  UniqueFd writing(ends[1]);
  ChildOptions options;
  options.argv = {"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                  "--print-address=" + std::to_string(kAddressFdInChild)};
  options.output = Output::Capture;
  options.pass_fds = {{writing.get(), kAddressFdInChild}};
  ChildProcess bus(std::move(options));
  writing.reset();  // the bus's end alone: an end of file means the bus has gone

  // One deadline for the whole address, however many reads it takes.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  // A pipe may deliver the line in pieces, so only the newline shows that the address is complete.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{reading.get(), POLLIN, 0};
    // Less than a millisecond left rounds down to 0 and counts as time out.
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("dbus-daemon gave no address in time: " + bus.stderr_text());
    char buffer[256];
    const ssize_t got = read(reading.get(), buffer, sizeof buffer);
    // Zero is end of file: the daemon closed its end before it had printed a full line.
    if (got <= 0) throw std::runtime_error("dbus-daemon did not start: " + bus.stderr_text());
    line.append(buffer, static_cast<std::size_t>(got));
  }
  address = line.substr(0, line.find('\n'));
  return bus;
}

}  // namespace

// Everything the stub owns, at a fixed address, because the filter, the registered objects and the
// service thread hold plain pointers or references to it. Members go in reverse order, so the bus
// ends before its folder is removed.
struct SessionManagerStub::State {
  // Members in the order they are made; the destructor's body takes down the service first.
  TempFolder folder{"tavrin-bus"};
  std::string address;
  std::optional<ChildProcess> bus;
  std::unique_ptr<GMainContext, ContextUnref> context{g_main_context_new()};
  std::unique_ptr<GMainLoop, LoopUnref> loop{g_main_loop_new(context.get(), FALSE)};
  // Must outlive the registrations, and the RegisterClient handler looks up the client interface
  // in it.
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node;
  GObjectPtr<GDBusConnection> connection;
  guint filter = 0;
  std::thread service;

  // Guards the records below, which the handlers, the filter and the test's own thread use at the
  // same time.
  mutable std::mutex mutex;
  std::vector<guint> objects;  // registrations, touched on the service thread once it runs
  std::vector<RegisteredClient> clients;
  // Keeps each Inhibit call for good; live_cookies tells which of them are still in force.
  std::vector<InhibitCall> inhibits;
  std::vector<std::uint32_t> live_cookies;
  std::vector<std::uint32_t> uninhibits;
  std::vector<EndSessionAnswer> answers;
  std::vector<std::string> calls;
  std::vector<std::string> unexpected;
  std::vector<std::string> events;
  // Starts at 1, so 0 is not handed out as a cookie.
  std::uint32_t next_cookie = 1;

  // Also runs when the stub's constructor throws halfway, since State is complete by then. That is
  // why the thread, the connection and the filter are each checked before being taken down.
  ~State() {
    if (service.joinable()) {
      // An idle source rather than g_main_loop_quit: it also ends a loop that has not yet
      // begun to run.
      GSource* idle = g_idle_source_new();
      g_source_set_callback(
          idle,
          [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            // Runs once; the source is then dropped from the context.
            return G_SOURCE_REMOVE;
          },
          loop.get(), nullptr);
      g_source_attach(idle, context.get());
      // Gives up only this reference; the context holds its own until the source has run.
      g_source_unref(idle);
      // After this no handler runs on the service thread, so objects can be read below without the
      // lock.
      service.join();
    }
    if (connection) {
      for (guint id : objects) g_dbus_connection_unregister_object(connection.get(), id);
      g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
      if (filter != 0) g_dbus_connection_remove_filter(connection.get(), filter);
      connection.reset();
    }
    // The bus (a ChildProcess) and the folder go with the members.
  }

  // Takes the mutex itself, so it must not be called with the mutex held. Handlers that already
  // hold it add to events directly.
  void record_event(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
};

namespace {

using State = SessionManagerStub::State;

// Runs on GDBus's worker thread for messages in both directions, before the service thread sees
// them. It therefore also logs calls that GDBus answers by itself or rejects. Returning the
// message passes it on unchanged; returning null would drop it.
GDBusMessage* log_call(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  auto* state = static_cast<State*>(data);
  // The interface is optional in a D-Bus method call, and a std::string cannot be built from null.
  // Member and path are required, so they are read without a check.
  const std::string interface =
      g_dbus_message_get_interface(message) ? g_dbus_message_get_interface(message) : "";
  const std::string member = g_dbus_message_get_member(message);
  const std::string signature =
      g_dbus_message_get_signature(message) ? g_dbus_message_get_signature(message) : "";
  const std::string call = interface + "." + member + " " + g_dbus_message_get_path(message);
  bool known = false;
  // All three parts must match, so a known method called with other argument types is still
  // unexpected.
  for (const auto& k : kKnownCalls)
    if (interface == k.interface && member == k.member && signature == k.signature) known = true;
  std::lock_guard lock(state->mutex);
  state->calls.push_back(call);
  // Reads for example "org.gnome.SessionManager.Logout /org/gnome/SessionManager (u)".
  if (!known) state->unexpected.push_back(call + " (" + signature + ")");
  return message;
}

// Serves all the client objects; the path tells which client is answering.
void handle_client_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (g_str_equal(method, "EndSessionResponse")) {
    // Has to be a gboolean: GVariant writes a full int for "b", which would overrun a bool.
    gboolean is_ok = FALSE;
    const gchar* reason = nullptr;
    // "&s" lends a pointer into parameters without a copy, so there is nothing to free, but it
    // lasts only as long as parameters does.
    g_variant_get(parameters, "(b&s)", &is_ok, &reason);
    {
      std::lock_guard lock(state->mutex);
      // Recorded before the reply is sent, so a caller that has its reply is already in the
      // records.
      state->answers.push_back({path, is_ok != FALSE, reason});
      state->events.push_back("EndSessionResponse");
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // GDBus turns away methods that the introspection data does not list, so this is for one that is
  // listed but has no branch. Without a reply the caller would wait until its own timeout.
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                        "not served by the test's session manager: %s", method);
}

// Only the method handler is set, as the interfaces declare no properties to get or set.
constexpr GDBusInterfaceVTable kClientVTable = {handle_client_call, nullptr, nullptr, {}};

// Runs on the service thread, one call at a time. Each path must finish the invocation exactly
// once, because returning a value or an error uses it up.
void handle_manager_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (g_str_equal(method, "RegisterClient")) {
    const gchar* app_id = nullptr;
    const gchar* startup_id = nullptr;
    g_variant_get(parameters, "(&s&s)", &app_id, &startup_id);
    std::size_t number = 0;
    {
      std::lock_guard lock(state->mutex);
      // Clients are never removed, so numbers are not reused: the first path ends in "/Client1",
      // the next in "/Client2". The number still holds when the client is added below, as only
      // this handler adds clients.
      number = state->clients.size() + 1;
    }
    const std::string path = std::string(kPath) + "/Client" + std::to_string(number);
    GError* raw = nullptr;
    // The service context is this thread's default, so calls to the new object arrive on the same
    // thread. It is registered before the reply because the client may use the path as soon as it
    // has it.
    const guint id = g_dbus_connection_register_object(
        connection, path.c_str(),
        g_dbus_node_info_lookup_interface(state->node.get(), kClientPrivate), &kClientVTable, state,
        nullptr, &raw);
    ErrorPtr error(raw);
    // An id of 0 means the registration failed. Nothing has been recorded at this point, so the
    // next attempt gets the same number.
    if (id == 0) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                            "no client object: %s", message_of(error).c_str());
      return;
    }
    {
      std::lock_guard lock(state->mutex);
      state->objects.push_back(id);
      state->clients.push_back({app_id, startup_id, path});
      state->events.push_back("RegisterClient");
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  } else if (g_str_equal(method, "UnregisterClient")) {
    // Only the event is noted: clients() keeps listing the client and its object goes on
    // answering.
    state->record_event("UnregisterClient");
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (g_str_equal(method, "Inhibit")) {
    InhibitCall call;
    const gchar* app_id = nullptr;
    const gchar* reason = nullptr;
    // The "u" values are written straight into the call, so those fields must be 32 bits wide. The
    // strings are borrowed and copied just below.
    g_variant_get(parameters, "(&su&su)", &app_id, &call.toplevel_xid, &reason, &call.flags);
    call.app_id = app_id;
    call.reason = reason;
    {
      std::lock_guard lock(state->mutex);
      // The cookie goes into both lists under one lock, so IsInhibited cannot find one without the
      // other.
      call.cookie = state->next_cookie++;
      state->live_cookies.push_back(call.cookie);
      state->inhibits.push_back(call);
      state->events.push_back("Inhibit");
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.cookie));
  } else if (g_str_equal(method, "Uninhibit")) {
    std::uint32_t cookie = 0;
    g_variant_get(parameters, "(u)", &cookie);
    {
      std::lock_guard lock(state->mutex);
      // An unknown cookie removes nothing, yet it is still logged and answered as a success.
      std::erase(state->live_cookies, cookie);
      state->uninhibits.push_back(cookie);
      state->events.push_back("Uninhibit");
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (g_str_equal(method, "IsInhibited")) {
    std::uint32_t flags = 0;
    g_variant_get(parameters, "(u)", &flags);
    bool inhibited = false;
    {
      std::lock_guard lock(state->mutex);
      // True if a live inhibitor shares any bit with the question. After Inhibit with flags 4 gave
      // cookie 1, IsInhibited(12) is true since 12 & 4 is 4; after Uninhibit(1) it is false.
      for (const auto& i : state->inhibits)
        if ((i.flags & flags) != 0 &&
            std::ranges::find(state->live_cookies, i.cookie) != state->live_cookies.end())
          inhibited = true;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", inhibited));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "not served by the test's session manager: %s", method);
  }
}

constexpr GDBusInterfaceVTable kManagerVTable = {handle_manager_call, nullptr, nullptr, {}};

}  // namespace

// When this returns, the name is owned and calls are served, so an application can be started at
// once. Any step that fails throws, and State's destructor takes down what was already made.
SessionManagerStub::SessionManagerStub(std::chrono::milliseconds ready_timeout)
    : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.bus.emplace(start_bus(s.folder, ready_timeout, s.address));

  GError* raw = nullptr;
  s.node.reset(g_dbus_node_info_new_for_xml(kIntrospection, &raw));
  // Moves the error into its owner and clears raw, since GLib expects a null error pointer at the
  // start of each call.
  ErrorPtr error(std::exchange(raw, nullptr));
  if (!s.node) throw std::runtime_error("session manager interfaces: " + message_of(error));

  // Connects to the private bus by address instead of asking for the session bus, so the desktop's
  // own bus is not touched. The message bus flag makes GDBus say Hello and get a unique name,
  // which RequestName needs.
  s.connection.reset(g_dbus_connection_new_for_address_sync(
      s.address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  error.reset(std::exchange(raw, nullptr));
  if (!s.connection)
    throw std::runtime_error("no connection to the test's bus: " + message_of(error) + "\n" +
                             s.bus->stderr_text());
  // Added before the name is requested, so no call addressed to that name can slip past the log.
  s.filter = g_dbus_connection_add_filter(s.connection.get(), log_call, &s, nullptr);

  // Calls are dispatched on the context that is the thread's default at registration.
  g_main_context_push_thread_default(s.context.get());
  const guint manager = g_dbus_connection_register_object(
      s.connection.get(), kPath, g_dbus_node_info_lookup_interface(s.node.get(), kManager),
      &kManagerVTable, &s, nullptr, &raw);
  // Popped before the result is checked, so a throw does not leave the caller's thread with this
  // context as its default.
  g_main_context_pop_thread_default(s.context.get());
  error.reset(std::exchange(raw, nullptr));
  if (manager == 0) throw std::runtime_error("session manager object: " + message_of(error));
  s.objects.push_back(manager);

  // With this flag a name that is already owned is refused at once instead of placing the stub in
  // a queue, and any result but kPrimaryOwner is an error.
  constexpr guint32 kDoNotQueue = 4;
  constexpr guint32 kPrimaryOwner = 1;
  // Works before the service thread exists because GDBus's worker thread receives the reply. The
  // object is already exported, so a caller that sees the name finds it; its calls wait in the
  // context until the loop runs.
  GVariant* reply = g_dbus_connection_call_sync(
      s.connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", kName, kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(ready_timeout.count()), nullptr, &raw);
  error.reset(std::exchange(raw, nullptr));
  if (!reply) throw std::runtime_error("RequestName failed: " + message_of(error));
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  if (result != kPrimaryOwner)
    throw std::runtime_error("the session manager's name is taken (" + std::to_string(result) +
                             ")");

  // The context is made this thread's default so that objects registered by the handlers are also
  // served here. s refers to the State on the heap, which joins this thread before it goes.
  s.service = std::thread([&s] {
    g_main_context_push_thread_default(s.context.get());
    g_main_loop_run(s.loop.get());
    g_main_context_pop_thread_default(s.context.get());
  });
}

// Defined here, where State is a complete type, as unique_ptr needs that to delete it.
SessionManagerStub::~SessionManagerStub() = default;

// Needs no lock: the address is written once, before the service thread starts. The reference
// lasts as long as the stub.
const std::string& SessionManagerStub::bus_address() const { return state_->address; }

// Like the other record getters, returns a copy made under the lock, so the caller can go through
// it while new calls come in.
std::vector<RegisteredClient> SessionManagerStub::clients() const {
  std::lock_guard lock(state_->mutex);
  return state_->clients;
}

std::vector<InhibitCall> SessionManagerStub::inhibits() const {
  std::lock_guard lock(state_->mutex);
  return state_->inhibits;
}

std::vector<std::uint32_t> SessionManagerStub::uninhibits() const {
  std::lock_guard lock(state_->mutex);
  return state_->uninhibits;
}

std::vector<EndSessionAnswer> SessionManagerStub::answers() const {
  std::lock_guard lock(state_->mutex);
  return state_->answers;
}

std::vector<std::string> SessionManagerStub::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

// Filled by the filter, so a test can check that it is empty to learn that the application used
// nothing beyond the known calls.
std::vector<std::string> SessionManagerStub::unexpected_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->unexpected;
}

// Handled calls and sent queries in the order they were recorded, which lets a test check their
// sequence across the separate lists.
std::vector<std::string> SessionManagerStub::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

// Asks the client that registered last; returns false if none has registered. It does not wait for
// the answer, which turns up later in answers().
bool SessionManagerStub::query_end_session(std::uint32_t flags) {
  auto& s = *state_;
  std::string path;
  {
    std::lock_guard lock(s.mutex);
    if (s.clients.empty()) return false;
    path = s.clients.back().object_path;
    // Noted before the signal goes out, so it always stands ahead of the EndSessionResponse it
    // brings about.
    s.events.push_back("QueryEndSession");
  }
  GError* raw = nullptr;
  const bool sent =
      g_dbus_connection_emit_signal(s.connection.get(), nullptr, path.c_str(), kClientPrivate,
                                    "QueryEndSession", g_variant_new("(u)", flags), &raw);
  ErrorPtr error(raw);
  if (!sent) throw std::runtime_error("QueryEndSession not sent: " + message_of(error));
  return true;
}

}  // namespace tavrin::test
