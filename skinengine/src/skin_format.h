// The Tavrin skin file: reader and palette arithmetic. Pure code (no GTK, no global state), so
// that the engine, the tests and a fuzzer can all run it on untrusted bytes.
//
// Format version 1. All integers are little-endian; offsets count from the start of the file.
//
//   offset  size  field
//   0       6     magic "TVSKIN"
//   6       2     format version: 1
//   8       2     header length H: 16..256. Version 1 writes 16; a reader skips the bytes of a
//                 longer header, so fields can be added without breaking older engines
//   10      2     section count N: 1..16
//   12      4     file length: the whole file, checksum included; must equal the data size
//   H       12*N  section directory, one entry per section:
//                   tag (4 ASCII bytes), offset (u32), length (u32)
//   ...           section bodies. Each lies after the directory and before the checksum, and
//                 no two overlap. Unknown tags are skipped; a known tag twice is an error.
//   L-4     4     CRC-32 (IEEE 802.3, the zlib one) of bytes 0..L-5
//
// Sections:
//   NAME  required. The skin's display name: 1..64 printable ASCII bytes.
//   COLR  required. u16 count (1..64), then per colour: u8 name length (1..32), name
//         ([a-z0-9_]), u8 red, green, blue, alpha. Every name of kColourNames must be present
//         exactly once; unknown names are skipped. The entries fill the section exactly.
//   METR  required. u16 count (1..64), then per metric: u8 name length (1..32), name, i32
//         value. Every name of kMetricNames must be present once, within its range; unknown
//         names are skipped. The entries fill the section exactly.
//   TEXR  optional. u16 width (1..4096), then grey levels row by row; at least one full row.
//         A partial last row is allowed and ignored: the generator pads each skin to its size
//         with it. The engine carries the texture but does not paint it in this version.
//
// The checksum is checked before any directory entry or section length is trusted, and every
// offset and length is then checked against the data size anyway (a valid checksum proves
// nothing about a file made to be hostile).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::skin {

inline constexpr uint16_t kFormatVersion = 1;
inline constexpr size_t kMinHeaderLength = 16;
inline constexpr size_t kMaxHeaderLength = 256;
inline constexpr size_t kDirectoryEntryLength = 12;
inline constexpr size_t kMaxSections = 16;
inline constexpr size_t kMaxTableEntries = 64;
inline constexpr size_t kMaxSkinSize = 4 * 1024 * 1024;

enum class Colour : uint8_t {
  kWindowBackground,
  kWindowText,
  kButtonFace,
  kButtonText,
  kHighlight,
  kShadow,
  kMenuBackground,
  kMenuText,
  kSelectionBackground,
  kSelectionText,
  kTooltipBackground,
  kTooltipText,
  kCaptionBackground,
  kCaptionText,
  kCaptionInactiveBackground,
  kCaptionInactiveText,
  kFieldBackground,
  kFieldText,
  kGlassTint,
};
inline constexpr size_t kColourCount = 19;

// The names as the file spells them, in the order of Colour. The engine's CSS names each
// colour "tv_" + this name (tv_button_face, ...).
inline constexpr std::array<std::string_view, kColourCount> kColourNames = {
    "window_background",
    "window_text",
    "button_face",
    "button_text",
    "highlight",
    "shadow",
    "menu_background",
    "menu_text",
    "selection_background",
    "selection_text",
    "tooltip_background",
    "tooltip_text",
    "caption_background",
    "caption_text",
    "caption_inactive_background",
    "caption_inactive_text",
    "field_background",
    "field_text",
    "glass_tint",
};

enum class Metric : uint8_t { kBorderRadius, kBorderWidth, kPadding };
inline constexpr size_t kMetricCount = 3;
inline constexpr std::array<std::string_view, kMetricCount> kMetricNames = {
    "border_radius", "border_width", "padding"};
// Inclusive ranges, in pixels; a value outside its range rejects the skin.
inline constexpr std::array<std::array<int32_t, 2>, kMetricCount> kMetricRanges = {
    {{0, 32}, {0, 8}, {0, 32}}};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Skin {
  std::string name;
  std::array<Rgba, kColourCount> colours{};
  std::array<int32_t, kMetricCount> metrics{};
  uint16_t texture_width = 0;  // 0: the skin has no texture.
  uint32_t texture_rows = 0;
  std::vector<uint8_t> texture;  // texture_width * texture_rows grey levels.

  const Rgba& colour(Colour c) const { return colours[static_cast<size_t>(c)]; }
  Rgba& colour(Colour c) { return colours[static_cast<size_t>(c)]; }
  int32_t metric(Metric m) const { return metrics[static_cast<size_t>(m)]; }
};

enum class ParseStatus : int32_t {
  kOk = 0,
  kNullData,
  kBadSize,   // Zero, negative or above kMaxSkinSize.
  kTooShort,  // Smaller than the smallest possible skin.
  kBadMagic,
  kBadVersion,
  kBadHeader,       // Header length or section count out of range.
  kLengthMismatch,  // The file length field is not the data size (truncated or extended).
  kBadChecksum,
  kBadDirectory,  // A section outside the body, overlapping another, or a duplicate.
  kMissingSection,
  kBadName,
  kBadColours,
  kBadMetrics,
  kBadTexture,
};

std::string_view ParseStatusText(ParseStatus status);

struct ParseResult {
  ParseStatus status = ParseStatus::kNullData;
  Skin skin;  // Meaningful only when ok().
  bool ok() const { return status == ParseStatus::kOk; }
};

// Reads a skin from `size` bytes at `data`. Never reads outside them, whatever they hold; the
// result owns copies of everything it keeps. `size` is signed because the engine's callers
// pass a signed 32-bit size, and a negative one must be refused rather than converted.
ParseResult ParseSkin(const uint8_t* data, int64_t size);

// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320), the skin file's checksum.
uint32_t Crc32(const uint8_t* data, size_t size);

// Shifts a colour in HSB space: hue by `hue` degrees (any value, taken modulo 360), saturation
// and brightness by `saturation` and `brightness` percentage points (-100..100, clamped).
// Alpha is kept. (0, 0, 0) returns the colour unchanged, bit for bit.
Rgba ShiftHsb(Rgba colour, int32_t hue, int32_t saturation, int32_t brightness);

// ShiftHsb on every colour of the skin.
void ShiftPalette(Skin& skin, int32_t hue, int32_t saturation, int32_t brightness);

}  // namespace tavrin::skin
