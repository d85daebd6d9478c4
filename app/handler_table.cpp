// Binds the handler names of the form data to the program's routines.
#include "handlers.h"

namespace tavrin {
namespace {

// A handler that returns no value.
template <void (*F)()>
runtime::Handler plain() {
  return [](const runtime::EventArgs&) {
    F();
    return runtime::HandlerResult::None;
  };
}

}  // namespace

runtime::HandlerTable handler_table() {
  return {
      {"OnMainWindowCreated", plain<OnMainWindowCreated>()},
      {"HideCoverLabel", plain<HideCoverLabel>()},
      {"ShowSplash", plain<ShowSplash>()},
      {"LayoutMainWindow", plain<LayoutMainWindow>()},
      {"KeepBottomMargin", plain<KeepBottomMargin>()},
      {"MinimiseMainWindow", plain<MinimiseMainWindow>()},
      {"ToggleMaximise", plain<ToggleMaximise>()},
      {"ShowMainMenu", plain<ShowMainMenu>()},
      {"OpenMakerSite", plain<OpenMakerSite>()},
      {"ShowAboutWindow", plain<ShowAboutWindow>()},
      {"ConfirmExit", [](const runtime::EventArgs&) { return ConfirmExit(); }},
      {"ExitMenuSelected", plain<ExitMenuSelected>()},
      {"CloseButtonClicked", plain<CloseButtonClicked>()},
  };
}

}  // namespace tavrin
