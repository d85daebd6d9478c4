// Feeds the skin reader arbitrary bytes, twice: as they are, and resealed (length field and
// checksum rewritten), since almost no mutation survives the checksum and the section readers
// behind it would otherwise go untested.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "skin_format.h"

namespace {

using tavrin::skin::ParseResult;
using tavrin::skin::ParseSkin;

constexpr size_t kLengthOffset = 12;
constexpr size_t kChecksumLength = 4;
constexpr size_t kSmallestSkin = 32;

void Require(bool condition) {
  if (!condition) std::abort();
}

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// What a successful parse promises its callers.
void CheckResult(const ParseResult& result) {
  if (!result.ok()) {
    Require(result.skin.name.empty() && result.skin.texture.empty());
    return;
  }
  const auto& skin = result.skin;
  Require(!skin.name.empty() && skin.name.size() <= 64);
  Require(skin.texture.size() == size_t{skin.texture_width} * skin.texture_rows);
  Require((skin.texture_width == 0) == (skin.texture_rows == 0));
  for (size_t i = 0; i < tavrin::skin::kMetricCount; ++i) {
    Require(skin.metrics[i] >= tavrin::skin::kMetricRanges[i][0] &&
            skin.metrics[i] <= tavrin::skin::kMetricRanges[i][1]);
  }
  // The palette arithmetic runs on every loaded skin; a zero shift must keep it bit for bit.
  auto shifted = skin;
  tavrin::skin::ShiftPalette(shifted, 0, 0, 0);
  Require(shifted.colours == skin.colours);
  tavrin::skin::ShiftPalette(shifted, -1000, 1000, -1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckResult(ParseSkin(data, static_cast<int64_t>(size)));

  if (size >= kSmallestSkin && size <= tavrin::skin::kMaxSkinSize) {
    // An exact-size copy, so that AddressSanitizer sees any read past its end.
    std::vector<uint8_t> sealed(data, data + size);
    PutU32(sealed, kLengthOffset, static_cast<uint32_t>(size));
    PutU32(sealed, size - kChecksumLength,
           tavrin::skin::Crc32(sealed.data(), size - kChecksumLength));
    const auto result = ParseSkin(sealed.data(), static_cast<int64_t>(size));
    Require(result.status != tavrin::skin::ParseStatus::kLengthMismatch &&
            result.status != tavrin::skin::ParseStatus::kBadChecksum);
    CheckResult(result);
  }
  return 0;
}
