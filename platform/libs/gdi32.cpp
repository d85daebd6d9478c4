// gdi32.dll: the one device capability the program asks for.
#include "export.h"

namespace {
constexpr std::int32_t kBitsPerPixel = 12;  // BITSPIXEL
constexpr std::int32_t kDisplayDepth = 24;  // the depth of the display the program runs on
}  // namespace

TAVRIN_EXPORT std::int32_t GetDeviceCaps(std::uint32_t /*device_context*/, std::int32_t index) {
  return index == kBitsPerPixel ? kDisplayDepth : 0;
}
