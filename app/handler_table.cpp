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
  };
}

}  // namespace tavrin
