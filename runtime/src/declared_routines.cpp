// Declared external routines: found at their first call, kept until the program ends.
#include <array>
#include <string>

#include "platform/system.h"
#include "program_state.h"

namespace runtime {
namespace {

// Tried in this order for a routine declared without a library; the ones that do not hold it
// are freed again.
constexpr std::array<const char*, 6> kSystemLibraries = {
    "Kernel32.dll", "Gdi32.dll", "User32.dll", "Advapi32.dll", "Mpr.dll", "Shell32.dll"};

void resolve(ResolvedRoutine& r) {
  const auto& name = r.declaration.name;
  if (!r.declaration.library.empty()) {
    const auto& library = r.declaration.library;
    r.library = platform::Library::load_file(platform::run_directory() / library);
    if (!r.library.loaded()) r.library = platform::Library::load_by_name(library);
    if (r.library.loaded()) r.address = r.library.symbol(name.c_str());
    if (!r.address) {
      r.library.reset();
      fatal("无法找到指定DLL库文件“" + library + "”中的输出命令“" + name + "”");
    }
    return;
  }
  for (const char* library : kSystemLibraries) {
    auto candidate = platform::Library::load_by_name(library);
    if (!candidate.loaded()) continue;
    if (void* address = candidate.symbol(name.c_str())) {
      r.library = std::move(candidate);
      r.address = address;
      return;
    }
  }
  fatal("无法找到指定DLL库文件中的输出命令“" + name + "”");
}

}  // namespace

std::intptr_t call_declared(int place, std::initializer_list<std::intptr_t> arguments) {
  auto& routines = state().routines;
  if (place < 0 || place >= static_cast<int>(routines.size())) fatal("调用了未声明的DLL命令");
  auto& r = routines[static_cast<std::size_t>(place)];
  if (!r.address) resolve(r);
  auto call = platform::call_checked(r.address, std::span(arguments.begin(), arguments.size()));
  if (!call.stack_balanced)
    fatal("调用DLL命令“" + r.declaration.name + "”后堆栈不平衡，请检查参数个数与调用约定", 6);
  return call.result;
}

}  // namespace runtime
