// kernel32.dll: time and the end of the process.
#include <climits>
#include <ctime>

#include "export.h"
#include "platform/system.h"

TAVRIN_EXPORT void Sleep(std::uint32_t milliseconds) {
  platform::sleep_ms(milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds));
}

TAVRIN_EXPORT [[noreturn]] void ExitProcess(std::uint32_t code) {
  platform::exit_process(static_cast<int>(code));
}

// Milliseconds of the monotonic clock; wraps after 49.7 days as the Windows counter does.
TAVRIN_EXPORT std::uint32_t GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}
