// The session manager's end-of-session query, as GTK delivers it to a registered application.
//
// GTK answers the query itself as soon as "query-end" returns; what holds a logout back is an
// inhibitor of logout taken while the signal runs. It is kept until a later query is let
// through, so the session manager keeps seeing the refusal.
#include "platform/session.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <utility>

#include "gtk/internal.h"

namespace platform {
namespace {

struct Session {
  GtkApplication* application = nullptr;  // lives as long as the process
  std::function<bool()> query;
  guint inhibitor = 0;
};

Session& session() {
  static Session s;
  return s;
}

void on_query_end(GtkApplication* application, gpointer) {
  auto& s = session();
  if (!s.query) return;
  if (s.query()) {
    if (s.inhibitor != 0) gtk_application_uninhibit(application, s.inhibitor);
    s.inhibitor = 0;
  } else if (s.inhibitor == 0) {
    s.inhibitor = gtk_application_inhibit(application, nullptr, GTK_APPLICATION_INHIBIT_LOGOUT,
                                          "Tavrin网络电视拒绝了退出");
  }
}

}  // namespace

void set_session_end_query(std::function<bool()> query) {
  auto& s = session();
  s.query = std::move(query);
  if (s.application) return;
  // Without a display there is no desktop session to take part in, and the application's
  // start-up would end the process for want of one.
  if (!gtk::toolkit_ready()) return;
  // A desktop session names its bus; without one there is no session manager to answer, and
  // asking for the bus would start a bus of its own that outlives the program.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  g_object_unref(bus);
  // Not unique: a second player is a player of its own, not a remote of the first.
  s.application = GTK_APPLICATION(
      g_object_new(GTK_TYPE_APPLICATION, "application-id", "example.tavrin.TavrinTV", "flags",
                   G_APPLICATION_NON_UNIQUE, "register-session", TRUE, nullptr));
  g_signal_connect(s.application, "query-end", G_CALLBACK(on_query_end), nullptr);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(s.application), nullptr, &error)) {
    std::fprintf(stderr, "tavrin-tv: not registered with the session: %s\n",
                 error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

}  // namespace platform
