/*
 * Sets a window's overall opacity through the Win32 layered-window calls and builds timed fades on
 * it. Both fades work out a row of alpha values, pass each through SetWindowAlpha, then pump
 * events and pause, so they hold up the caller while the program still answers events. Where the
 * platform kind is not 3 no alpha is set, and a requested fade becomes a plain show, close or
 * exit.
 */
#include "effects/window_alpha.h"

#include <algorithm>

#include "program.h"
#include "runtime/runtime.h"

namespace tavrin {
namespace {

constexpr int kExtendedStyle = -20;  // GWL_EXSTYLE
constexpr int kLayered = 0x80000;    // WS_EX_LAYERED
constexpr int kAlphaFlag = 2;        // LWA_ALPHA
constexpr int kLayeredPlatform = 3;

// The alpha calls alone, with no platform question.
void apply_alpha(std::uint32_t handle, int alpha) {
  auto style =
      static_cast<std::int32_t>(runtime::call_declared(kGetWindowLongA, {handle, kExtendedStyle}));
  // The layered bit is added to the style just read: written alone it would clear the window's
  // other extended styles, and without it the alpha call fails.
  style = runtime::bitwise_or(style, kLayered);
  runtime::call_declared(kSetWindowLongA, {handle, kExtendedStyle, style});
  runtime::call_declared(kSetLayeredWindowAttributes, {handle, 0, alpha, kAlphaFlag});
}

}  // namespace

void SetWindowAlpha(std::uint32_t windowHandle, int mode, int alpha) {
  if (runtime::platform_kind() != kLayeredPlatform) return;
  int applied = 255;
  if (mode == 1) applied = 192;
  // The fades rely on this clamp: the last fade-out value is 255 - 256 = -1, which becomes 0.
  if (mode == 2) applied = std::clamp(alpha, 0, 255);
  apply_alpha(windowHandle, applied);
}

void FadeInWindow(runtime::ObjectRef target, runtime::ObjectRef owner, int steps) {
  // Hidden first, so that a target whose template says visible is still created hidden.
  runtime::write(target, runtime::prop::kVisible, 0);
  if (runtime::is_created(owner)) {
    if (!runtime::is_created(target)) runtime::load_window(target, owner, false);
  } else if (!runtime::is_created(target)) {
    runtime::load_window(target, {}, false);
  }
  const auto handle = runtime::window_handle(target);
  steps = std::clamp(steps, 0, 64);
  // steps sets both the fineness and the pause in milliseconds: 17 gives 68 values 17 ms apart,
  // about 1.2 s, while 0 gives four values with no pause.
  const int n = steps == 0 ? 1 : steps;
  if (runtime::platform_kind() != kLayeredPlatform) {
    runtime::write(target, runtime::prop::kVisible, 1);
    return;
  }
  // Transparent before it is shown: the window is never seen opaque before the fade.
  SetWindowAlpha(handle, 2, 0);
  runtime::write(target, runtime::prop::kVisible, 1);
  const int count = static_cast<int>(n * 4.0);
  for (int i = 1; i <= count; ++i) {
    const int alpha = static_cast<int>((64.0 / n) * i - 1.0);
    SetWindowAlpha(handle, 2, alpha);
    runtime::process_pending_events();
    if (steps != 0) runtime::sleep(steps);
  }
  // Truncation can leave the loop just short of opaque: with 49 steps its last value is 254.
  SetWindowAlpha(handle, 2, 255);
}

void FadeOutWindow(runtime::ObjectRef target, bool fade, bool endProgram, int steps) {
  // A target closed already has nothing left to fade or close.
  if (!runtime::is_created(target)) return;
  const auto handle = runtime::window_handle(target);
  if (!fade) {
    if (runtime::platform_kind() == kLayeredPlatform) apply_alpha(handle, 255);
    return;
  }
  if (runtime::platform_kind() != kLayeredPlatform) {
    if (endProgram) runtime::exit(0);
    runtime::destroy(target);
    return;
  }
  steps = std::clamp(steps, 0, 64);
  const int n = steps == 0 ? 1 : steps;
  SetWindowAlpha(handle, 2, 255);
  const int count = static_cast<int>(n * 4.0);
  for (int i = 1; i <= count; ++i) {
    const int alpha = static_cast<int>(255.0 - (i * 64.0) / n);
    SetWindowAlpha(handle, 2, alpha);
    runtime::process_pending_events();
    if (steps != 0) runtime::sleep(steps);
  }
  if (endProgram) runtime::exit(0);
  // Events pumped during the loop may already have closed the target.
  if (runtime::is_created(target)) runtime::destroy(target);
}

}  // namespace tavrin
