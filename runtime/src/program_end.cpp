// The two ways the program ends: the exit command and the fatal runtime error.
#include <cstdio>
#include <string>

#include "platform/dialogs.h"
#include "platform/system.h"
#include "program_state.h"

namespace runtime {
namespace {

void release_libraries() {
  for (auto& r : state().routines) {
    r.address = nullptr;
    r.library.reset();
  }
}

}  // namespace

void exit(int code) {
  auto& s = state();
  s.exiting = true;  // no handler runs from here on
  release_libraries();
  platform::exit_process(code);
}

void fatal(std::string_view reason, std::optional<int> error_code) {
  auto& s = state();
  s.exiting = true;
  std::string text = "运行时出错!\n\n";
  if (error_code) text += "错误代码：" + std::to_string(*error_code) + "\n\n";
  text += "错误信息：";
  text += reason;
  // Also on the standard error stream: the box may have no display to appear on.
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  platform::message_box(text, "错误", platform::kMbOk | platform::kMbIconStop);
  platform::exit_process(-1);
}

}  // namespace runtime
