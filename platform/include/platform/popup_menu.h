// The system's pop-up menu.
#pragma once

#include <string>
#include <vector>

#include "platform/geometry.h"

namespace platform {

struct MenuEntry {
  std::string caption;  // shown as it stands (no mnemonic processing)
  int command = 0;      // returned when the entry is chosen
};

// Shows a pop-up menu of plain text entries with its top-left corner at `at` (screen
// coordinates; shifted where it would leave the screen), owned by the top-level `owner`, and
// tracks it in a nested loop until the user chooses an entry with either mouse button or
// dismisses it (Esc, a click outside, a switch to another program). Returns the chosen entry's
// command, 0 for a dismissal or when no menu could be shown. The menu is gone when it returns.
int track_popup_menu(Handle owner, const std::vector<MenuEntry>& entries, Point at);

}  // namespace platform
