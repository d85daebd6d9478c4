// The C++ side of the checked call to an external routine (the thunk is in call_thunk.S).
#include <cstdio>
#include <cstdlib>

#include "platform/system.h"

#if defined(__x86_64__)
extern "C" int tavrin_call_thunk(void* routine, const std::intptr_t* arguments,
                                 std::intptr_t* result);
#endif

namespace platform {
namespace {
constexpr std::size_t kMaxArguments = 6;  // the integer argument registers
}  // namespace

CheckedCall call_checked(void* routine, std::span<const std::intptr_t> arguments) {
  // Both are faults of the caller, not of the input: the program declares no routine with more
  // than six arguments and resolves a routine before it calls it.
  if (arguments.size() > kMaxArguments || routine == nullptr) {
    std::fprintf(stderr, "call_checked: %s\n",
                 routine == nullptr ? "no routine" : "more than six arguments");
    std::abort();
  }
  std::intptr_t registers[kMaxArguments] = {};
  for (std::size_t i = 0; i < arguments.size(); ++i) registers[i] = arguments[i];

  CheckedCall call;
#if defined(__x86_64__)
  call.stack_balanced = tavrin_call_thunk(routine, registers, &call.result) != 0;
#else
  // Elsewhere the routine is called plainly and the stack is taken as balanced.
  using Routine = std::intptr_t (*)(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                                    std::intptr_t, std::intptr_t);
  call.result = reinterpret_cast<Routine>(routine)(registers[0], registers[1], registers[2],
                                                   registers[3], registers[4], registers[5]);
  call.stack_balanced = true;
#endif
  return call;
}

}  // namespace platform
