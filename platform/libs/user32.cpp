// user32.dll: window styles, layered alpha, screen metrics and the message box.
#include "export.h"
#include "platform/dialogs.h"
#include "platform/window.h"

namespace {
constexpr std::int32_t kExtendedStyle = -20;  // GWL_EXSTYLE
constexpr std::uint32_t kLayeredAlpha = 0x2;  // LWA_ALPHA
constexpr std::int32_t kScreenWidth = 0;      // SM_CXSCREEN
constexpr std::int32_t kScreenHeight = 1;     // SM_CYSCREEN
}  // namespace

TAVRIN_EXPORT std::int32_t GetWindowLongA(platform::Handle window, std::int32_t index) {
  if (index != kExtendedStyle || !platform::is_window(window)) return 0;
  return static_cast<std::int32_t>(platform::ex_style(window));
}

// Returns the previous value; 0 for a window that is gone or an index that is not kept.
TAVRIN_EXPORT std::int32_t SetWindowLongA(platform::Handle window, std::int32_t index,
                                          std::int32_t value) {
  if (index != kExtendedStyle || !platform::is_window(window)) return 0;
  const std::uint32_t previous = platform::ex_style(window);
  platform::set_ex_style(window, static_cast<std::uint32_t>(value));
  return static_cast<std::int32_t>(previous);
}

// Only constant alpha is supported; a colour key alone changes nothing and succeeds on a
// layered window as the alpha call would.
TAVRIN_EXPORT std::int32_t SetLayeredWindowAttributes(platform::Handle window,
                                                      std::uint32_t /*colour_key*/,
                                                      std::int32_t alpha, std::uint32_t flags) {
  if ((flags & kLayeredAlpha) != 0) {
    return platform::set_layered_alpha(window, static_cast<std::uint8_t>(alpha & 0xFF)) ? 1 : 0;
  }
  return platform::is_window(window) &&
                 (platform::ex_style(window) & platform::kExStyleLayered) != 0
             ? 1
             : 0;
}

TAVRIN_EXPORT std::int32_t GetSystemMetrics(std::int32_t index) {
  if (index == kScreenWidth) return platform::primary_screen_size().width;
  if (index == kScreenHeight) return platform::primary_screen_size().height;
  return 0;
}

TAVRIN_EXPORT std::int32_t IsWindow(platform::Handle window) {
  return platform::is_window(window) ? 1 : 0;
}

// The box has no owner here: it is task-modal whatever window is named.
TAVRIN_EXPORT std::int32_t MessageBoxA(platform::Handle /*owner*/, const char* text,
                                       const char* caption, std::uint32_t style) {
  return platform::message_box(text != nullptr ? text : "", caption != nullptr ? caption : "Error",
                               style);
}
