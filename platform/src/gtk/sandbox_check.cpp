// WebKit's sandbox is bubblewrap, and its web process reaches the session and accessibility
// buses through xdg-dbus-proxy, itself started under bubblewrap. When either cannot start,
// WebKit ends the whole program (a GLib error, SIGTRAP) before any window shows. So the check
// runs the same programs at the same paths, in the namespaces and under a seccomp filter as
// WebKit does, and starts the proxy on the same buses, before the sandbox is switched on.
#include "gtk/sandbox_check.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "system/unique_fd.h"

namespace platform::gtk {
namespace {

constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";
constexpr int kProxyStartSeconds = 10;

// What WebKit's launcher unshares: the web process drops pid, uts and network, and the other
// helpers it sandboxes also ipc. The check takes all four for every program it runs.
const std::vector<std::string> kNamespaces = {"--unshare-pid", "--unshare-uts", "--unshare-net",
                                              "--unshare-ipc"};

// A seccomp program that allows everything: enough to see that bubblewrap may install one.
int allow_all_filter() {
  const sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  const int fd = ::memfd_create("seccomp-check", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (::write(fd, &allow, sizeof allow) != static_cast<ssize_t>(sizeof allow) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The address the accessibility bus has, looked for where WebKit looks: the variable, the
// X root window's property, then the bus launcher on the session bus.
std::string accessibility_bus_address() {
  if (const char* set = g_getenv("AT_SPI_BUS_ADDRESS"); set != nullptr && *set != '\0') return set;
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    Display* x = gdk_x11_display_get_xdisplay(display);
    const Atom property = XInternAtom(x, "AT_SPI_BUS", True);
    if (property != None) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char* data = nullptr;
      gdk_x11_display_error_trap_push(display);
      const int status = XGetWindowProperty(x, DefaultRootWindow(x), property, 0, 1024, False,
                                            XA_STRING, &type, &format, &items, &left, &data);
      gdk_x11_display_error_trap_pop_ignored(display);
      std::string address;
      if (status == Success && data != nullptr && format == 8)
        address.assign(reinterpret_cast<const char*>(data), items);
      if (data != nullptr) XFree(data);
      if (!address.empty()) return address;
    }
  }
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return {};
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (reply == nullptr) return {};
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  return address != nullptr ? address : "";
}

// The folder of a bus's socket: bubblewrap binds it into the proxy's sandbox, and refuses to
// start when it is gone (a bus address left behind by a session that outlived its runtime
// folder).
std::optional<std::string> socket_folder(const std::string& address) {
  constexpr std::string_view kPath = "unix:path=";
  if (!address.starts_with(kPath)) return std::nullopt;
  const std::string path = address.substr(kPath.size(), address.find_first_of(",;") - kPath.size());
  g_autofree char* folder = g_path_get_dirname(path.c_str());
  return std::string(folder);
}

// Runs bubblewrap with the namespaces and a seccomp filter around a command, the file system
// read-only but for one folder (writable, when given); the command's own descriptors (extra)
// are handed through under their numbers.
GSubprocess* spawn_sandboxed(const std::vector<std::string>& command, const char* writable,
                             const std::vector<std::string>& folders, std::vector<int> extra,
                             GError** error) {
  UniqueFd filter(allow_all_filter());
  if (filter.get() < 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "no seccomp program");
    return nullptr;
  }
  std::vector<std::string> args = {kBubblewrap};
  args.insert(args.end(), kNamespaces.begin(), kNamespaces.end());
  for (const char* a : {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"})
    args.emplace_back(a);
  for (const auto& folder : folders) args.insert(args.end(), {"--ro-bind", folder, folder});
  // Last, so that a read-only folder above it (the /tmp of a bus socket) does not hide it.
  if (writable != nullptr) args.insert(args.end(), {"--bind", writable, writable});
  args.emplace_back("--seccomp");
  args.push_back(std::to_string(filter.get()));
  args.emplace_back("--");
  args.insert(args.end(), command.begin(), command.end());
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  const int filter_fd = filter.release();
  g_subprocess_launcher_take_fd(launcher, filter_fd, filter_fd);
  for (int fd : extra) g_subprocess_launcher_take_fd(launcher, fd, fd);
  return g_subprocess_launcher_spawnv(launcher, argv.data(), error);
}

// Waits for the child's end, or for the byte the proxy writes when it is ready (ready set
// then), for at most the bound. False when the bound passed first.
bool wait_for(GSubprocess* child, int ready_fd, bool* ready) {
  g_autoptr(GMainContext) context = g_main_context_new();
  g_main_context_push_thread_default(context);
  struct State {
    bool ended = false;
    bool ready = false;
    bool timed_out = false;
  } state;
  g_autoptr(GCancellable) cancel = g_cancellable_new();
  g_subprocess_wait_async(
      child, cancel,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        static_cast<State*>(data)->ended = true;
      },
      &state);
  GSource* readable = nullptr;
  if (ready_fd >= 0) {
    readable = g_unix_fd_source_new(ready_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP));
    g_source_set_callback(readable,
                          G_SOURCE_FUNC(+[](int fd, GIOCondition, gpointer data) -> gboolean {
                            char byte = 0;
                            static_cast<State*>(data)->ready = ::read(fd, &byte, 1) == 1;
                            static_cast<State*>(data)->ended = true;
                            return G_SOURCE_REMOVE;
                          }),
                          &state, nullptr);
    g_source_attach(readable, context);
  }
  GSource* timer = g_timeout_source_new_seconds(kProxyStartSeconds);
  g_source_set_callback(
      timer,
      +[](gpointer data) -> gboolean {
        static_cast<State*>(data)->timed_out = true;
        return G_SOURCE_REMOVE;
      },
      &state, nullptr);
  g_source_attach(timer, context);
  while (!state.ended && !state.timed_out) g_main_context_iteration(context, TRUE);
  g_cancellable_cancel(cancel);
  if (readable != nullptr) {
    g_source_destroy(readable);
    g_source_unref(readable);
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  // Let the cancelled wait finish in this context before it goes.
  while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
  g_main_context_pop_thread_default(context);
  if (ready != nullptr) *ready = state.ready;
  return !state.timed_out;
}

bool exited_cleanly(GSubprocess* child) {
  return g_subprocess_get_if_exited(child) && g_subprocess_get_exit_status(child) == 0;
}

// Ends a check's child and reaps it.
void finish(GSubprocess* child) {
  if (!wait_for(child, -1, nullptr)) {
    g_subprocess_force_exit(child);
    g_subprocess_wait(child, nullptr, nullptr);
  }
}

std::optional<std::string> bubblewrap_obstacle() {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) child = spawn_sandboxed({"/usr/bin/true"}, nullptr, {}, {}, &error);
  if (child == nullptr) return std::string(kBubblewrap) + " cannot be started: " + error->message;
  finish(child);
  if (!exited_cleanly(child)) return std::string(kBubblewrap) + " cannot build a sandbox here";
  return std::nullopt;
}

// One proxy for both buses, as WebKit starts it; the sockets go to a folder of the check's own.
std::optional<std::string> proxy_obstacle(const std::string& session,
                                          const std::string& accessibility) {
  if (session.empty() && accessibility.empty()) return std::nullopt;
  for (const auto& [address, name] :
       {std::pair{session, "the session bus"}, std::pair{accessibility, "the accessibility bus"}}) {
    const auto f = socket_folder(address);
    if (f && !g_file_test(f->c_str(), G_FILE_TEST_IS_DIR))
      return std::string(name) + " (" + address + ") lies in a folder that is gone";
  }
  g_autoptr(GError) error = nullptr;
  g_autofree char* folder = g_dir_make_tmp("tavrin-proxy-XXXXXX", &error);
  if (folder == nullptr) return std::string("no folder for the bus proxy: ") + error->message;
  const std::string bus_socket = std::string(folder) + "/bus";
  const std::string a11y_socket = std::string(folder) + "/a11y";
  int sync[2];
  if (::pipe2(sync, O_CLOEXEC) != 0) {
    g_rmdir(folder);
    return std::string("no pipe for the bus proxy");
  }
  UniqueFd ready(sync[0]);
  std::vector<std::string> command = {kDbusProxy, "--fd=" + std::to_string(sync[1])};
  std::vector<std::string> folders;
  for (const auto& [address, socket] :
       {std::pair{session, bus_socket}, std::pair{accessibility, a11y_socket}}) {
    if (address.empty()) continue;
    command.insert(command.end(), {address, socket, "--filter"});
    if (auto f = socket_folder(address)) folders.push_back(*f);
  }
  g_autoptr(GSubprocess) child = spawn_sandboxed(command, folder, folders, {sync[1]}, &error);
  bool is_ready = false;
  if (child != nullptr) wait_for(child, ready.get(), &is_ready);
  ::close(ready.release());  // the proxy ends when its side of the pipe closes
  if (child != nullptr) finish(child);
  g_unlink(bus_socket.c_str());
  g_unlink(a11y_socket.c_str());
  g_rmdir(folder);
  if (is_ready) return std::nullopt;
  if (child == nullptr) return std::string(kDbusProxy) + " cannot be started: " + error->message;
  return std::string(kDbusProxy) + " cannot reach " +
         (session.empty() ? "" : "the session bus (" + session + ")") +
         (!session.empty() && !accessibility.empty() ? " or " : "") +
         (accessibility.empty() ? "" : "the accessibility bus (" + accessibility + ")");
}

}  // namespace

std::optional<std::string> sandbox_obstacle() {
  for (const char* program : {kBubblewrap, kDbusProxy})
    if (!g_file_test(program, G_FILE_TEST_IS_EXECUTABLE))
      return std::string(program) + " is not installed";
  if (auto obstacle = bubblewrap_obstacle()) return obstacle;
  const char* session = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  return proxy_obstacle(session != nullptr ? session : "", accessibility_bus_address());
}

}  // namespace platform::gtk
