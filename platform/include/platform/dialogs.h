// The system message box.
#pragma once

#include <string_view>

namespace platform {

// Style bits, with the values of the system the program was made for.
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbOkCancel = 0x1;
inline constexpr unsigned kMbIconStop = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbSystemModal = 0x1000;
inline constexpr unsigned kMbTaskModal = 0x2000;

// Button ids returned by message_box.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// Shows a box with no owner and waits in its own loop. Task-modal: every top-level window of
// the program is disabled while it is open. Esc and the close box mean Cancel (OK for a box
// with only OK), Enter the default (first) button. Returns the button id, 0 when it cannot be
// shown.
int message_box(std::string_view text, std::string_view caption, unsigned style);

}  // namespace platform
