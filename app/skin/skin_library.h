// The skinning engine: its library file beside the executable, the skin table, the glass.
#pragma once

#include <string>

namespace tavrin {

// Resource name of built-in skin 1..33.
std::string skin_resource(int skin_number);

void EnsureSkinLibrary();
void ApplyBuiltInSkin(int skinNumber);
void EnableGlass();

}  // namespace tavrin
