// SplashWindow: fades itself in and out inside its own load.
#include "effects/window_alpha.h"
#include "handlers.h"
#include "program.h"

namespace tavrin {

void ShowSplash() {
  FadeInWindow(kSplashWindow, kMainWindow, 17);
  FadeOutWindow(kSplashWindow, true, false, 17);
}

}  // namespace tavrin
