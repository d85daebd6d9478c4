// The about window: opened from the pop-up menu, owned by the main window, not modal.
#include "handlers.h"
#include "program.h"
#include "runtime/runtime.h"

namespace tavrin {

// An open about window is only brought to the front (restored first if minimised).
void ShowAboutWindow() { runtime::load_window(kAboutWindow, kMainWindow, false); }

}  // namespace tavrin
