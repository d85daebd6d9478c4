// The question before the program quits: the only way it ends of its own accord.
#include "handlers.h"
#include "runtime/runtime.h"

namespace tavrin {

namespace {
constexpr int kOkCancelQuestion = 0x21;  // MB_OKCANCEL | MB_ICONQUESTION
}

runtime::HandlerResult ConfirmExit() {
  if (runtime::message_box("您确定要退出吗？", kOkCancelQuestion, "退出") == 0)
    runtime::exit(0);                    // does not return
  return runtime::HandlerResult::False;  // the close is refused
}

void ExitMenuSelected() { ConfirmExit(); }
void CloseButtonClicked() { ConfirmExit(); }

}  // namespace tavrin
