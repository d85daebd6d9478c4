// Time, the shell and the end of the process.
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

bool open_uri(std::string_view uri) {
  if (uri.empty() || uri.find('\0') != std::string_view::npos) return false;
  const std::string address(uri);
  // GIO hands the address as one argument to the handler registered for its scheme; no shell
  // and no command line is made from it.
  g_autoptr(GError) error = nullptr;
  return g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error) != FALSE;
}

void exit_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace platform
