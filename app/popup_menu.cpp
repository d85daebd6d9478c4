// The pop-up menu of the title strip.
#include "handlers.h"
#include "program.h"
#include "runtime/runtime.h"

namespace tavrin {

void ShowMainMenu() { runtime::popup_menu(kMainWindow, kMainMenu); }

}  // namespace tavrin
