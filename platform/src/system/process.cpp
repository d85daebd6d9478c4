// Time, the shell and the end of the process.
#include <dirent.h>
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "platform/system.h"

namespace platform {

void sleep_ms(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec remaining{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal cuts the sleep short; the rest is slept after it.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

namespace {

// The browser a link opens is the user's, not ours: a session of its own keeps it out of the
// player's process group and terminal, so Ctrl+C or a hangup there does not reach it.
void leave_our_session(gpointer) { ::setsid(); }

}  // namespace

bool open_uri(std::string_view uri) {
  if (uri.empty() || uri.find('\0') != std::string_view::npos) return false;
  const std::string address(uri);
  g_autofree char* scheme = g_uri_parse_scheme(address.c_str());
  if (scheme == nullptr) return false;
  g_autoptr(GAppInfo) handler = g_app_info_get_default_for_uri_scheme(scheme);
  if (handler == nullptr) return false;
  // GIO hands the address as one argument to the handler registered for its scheme; no shell
  // and no command line is made from it.
  GList uris{const_cast<char*>(address.c_str()), nullptr, nullptr};
  g_autoptr(GError) error = nullptr;
  if (G_IS_DESKTOP_APP_INFO(handler)) {
    return g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(handler), &uris, nullptr,
                                                     G_SPAWN_SEARCH_PATH, leave_our_session,
                                                     nullptr, nullptr, nullptr, &error) != FALSE;
  }
  return g_app_info_launch_uris(handler, &uris, nullptr, &error) != FALSE;
}

void mark_descriptors_close_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // A kernel before 5.11: each open descriptor by hand.
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return;
  const int own = ::dirfd(fds);
  while (const dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(fds);
}

void exit_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace platform
