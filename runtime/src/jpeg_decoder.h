// JPEG pictures, decoded with libjpeg.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/painter.h"

namespace runtime {

// A baseline or progressive JPEG from memory as 24-bit rows; null when the data is damaged.
std::shared_ptr<platform::Image> decode_jpeg(std::span<const std::uint8_t> data);

}  // namespace runtime
