// From the start of the process to the running player.
#include "effects/window_alpha.h"
#include "handlers.h"
#include "program.h"
#include "runtime/runtime.h"
#include "skin/skin_library.h"

namespace tavrin {
runtime::ProgramDescription describe_program() {
  runtime::ProgramDescription program;
  program.form_resources = {"/tavrin/forms/main_window.form", "/tavrin/forms/splash_window.form",
                            "/tavrin/forms/about_window.form"};
  program.handlers = handler_table();
  // The Routine values in program.h are positions in this list, so both must keep the same order:
  // kGetWindowLongA is 2, the third entry here.
  program.declared_routines = {
      {"SkinAttachResource", "SkinEngine.dll"},
      {"SkinSetGlass", "SkinEngine.dll"},
      {"GetWindowLongA", ""},
      {"SetWindowLongA", ""},
      {"SetLayeredWindowAttributes", ""},
  };
  program.application_icon = kApplicationIcon;
  return program;
}

int ProgramStart() {
  runtime::start_up(describe_program());
  runtime::load_startup_window(kMainWindow.window);
  runtime::message_loop();
  return 0;
}

void OnMainWindowCreated() {
  ApplyBuiltInSkin(9);
  EnableGlass();
  // The splash runs both its fades inside this load, about 1.2 s each, so the main window's own
  // fade starts only afterwards.
  runtime::load_window(kSplashWindow, kMainWindow, false);
  FadeInWindow(kMainWindow, {}, 16);
  // The page is requested last, after the fade's 64 steps of 16 ms.
  runtime::navigate(kBrowser, kLiveChannelUrl);
}

}  // namespace tavrin
