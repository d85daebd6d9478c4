// Layered-window alpha and the fades built on it.
#pragma once

#include <cstdint>

#include "runtime/object_ids.h"

namespace tavrin {

void SetWindowAlpha(std::uint32_t windowHandle, int mode, int alpha);
void FadeInWindow(runtime::ObjectRef target, runtime::ObjectRef owner, int steps);
void FadeOutWindow(runtime::ObjectRef target, bool fade, bool endProgram, int steps);

}  // namespace tavrin
