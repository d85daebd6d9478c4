// The skin reader. Every read goes through Reader, which refuses to step past the span it was
// given, so a wrong length can only make a parse fail, never read outside the data.
#include "skin_format.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

namespace tavrin::skin {
namespace {

// Compared as six bytes; no terminating zero is expected in the file.
constexpr std::string_view kMagic = "TVSKIN";
constexpr size_t kChecksumLength = 4;
// Header, one directory entry and the checksum: nothing shorter can be a skin.
constexpr size_t kSmallestSkin = kMinHeaderLength + kDirectoryEntryLength + kChecksumLength;
constexpr size_t kMaxNameLength = 64;
constexpr size_t kMaxKeyLength = 32;
constexpr uint16_t kMaxTextureWidth = 4096;

// A forward cursor over borrowed bytes. pos_ never passes the end, and a read that does not fit
// returns nullopt and leaves pos_ where it was. The spans it hands out point into the original
// data and are valid only as long as that is.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return pos_ == bytes_.size(); }

  std::optional<uint8_t> U8() {
    if (bytes_.size() - pos_ < 1) return std::nullopt;
    return bytes_[pos_++];
  }
  // Little-endian: the bytes 34 12 read as 0x1234.
  std::optional<uint16_t> U16() {
    auto b = Bytes(2);
    if (!b) return std::nullopt;
    return static_cast<uint16_t>((*b)[0] | (*b)[1] << 8);
  }
  std::optional<uint32_t> U32() {
    auto b = Bytes(4);
    if (!b) return std::nullopt;
    // Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return static_cast<uint32_t>((*b)[0]) | static_cast<uint32_t>((*b)[1]) << 8 |
           static_cast<uint32_t>((*b)[2]) << 16 | static_cast<uint32_t>((*b)[3]) << 24;
  }
  std::optional<std::span<const uint8_t>> Bytes(size_t n) {
    // Compares with what is left instead of computing pos_ + n, which could wrap for a huge n.
    if (bytes_.size() - pos_ < n) return std::nullopt;
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Spelled out as ASCII ranges, so the result does not depend on the locale.
bool IsKey(std::string_view key) {
  return !key.empty() && key.size() <= kMaxKeyLength &&
         std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
         });
}

// Reads a length byte followed by that many characters. Truncated data and a malformed key both
// give nullopt, and the callers treat either as a failed table.
std::optional<std::string_view> Key(Reader& in) {
  auto length = in.U8();
  if (!length) return std::nullopt;
  auto bytes = in.Bytes(*length);
  if (!bytes || !IsKey(AsText(*bytes))) return std::nullopt;
  return AsText(*bytes);
}

// The position in the name list doubles as the index into the matching value array, so the two
// must keep the same order.
template <size_t N>
std::optional<size_t> IndexOf(const std::array<std::string_view, N>& names, std::string_view key) {
  auto it = std::find(names.begin(), names.end(), key);
  if (it == names.end()) return std::nullopt;
  return static_cast<size_t>(it - names.begin());
}

// Accepts 1 to 64 printable ASCII characters, which also keeps control characters and zero bytes
// out of the name.
bool ReadName(std::span<const uint8_t> body, Skin& skin) {
  if (body.empty() || body.size() > kMaxNameLength) return false;
  if (!std::all_of(body.begin(), body.end(), [](uint8_t c) { return c >= 0x20 && c <= 0x7e; }))
    return false;
  skin.name.assign(AsText(body));
  return true;
}

// The table is a 16-bit count, then for each entry a key and four bytes in the order red, green,
// blue, alpha. Every name in kColourNames must occur exactly once, in any order, so a skin cannot
// leave a colour unset.
bool ReadColours(std::span<const uint8_t> body, Skin& skin) {
  Reader in(body);
  auto count = in.U16();
  if (!count || *count == 0 || *count > kMaxTableEntries) return false;
  std::array<bool, kColourCount> seen{};
  for (uint16_t i = 0; i < *count; ++i) {
    auto key = Key(in);
    auto rgba = in.Bytes(4);
    if (!key || !rgba) return false;
    auto index = IndexOf(kColourNames, *key);
    if (!index) continue;  // A colour of a later version: this engine has no use for it.
    if (seen[*index]) return false;
    seen[*index] = true;
    skin.colours[*index] = Rgba{(*rgba)[0], (*rgba)[1], (*rgba)[2], (*rgba)[3]};
  }
  // Bytes left over after the counted entries mean that the count is wrong, and fail the table.
  return in.at_end() && std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}

// Same layout and rules as the colour table, with a 32-bit value in place of the four colour
// bytes.
bool ReadMetrics(std::span<const uint8_t> body, Skin& skin) {
  Reader in(body);
  auto count = in.U16();
  if (!count || *count == 0 || *count > kMaxTableEntries) return false;
  std::array<bool, kMetricCount> seen{};
  for (uint16_t i = 0; i < *count; ++i) {
    auto key = Key(in);
    auto raw = in.U32();
    if (!key || !raw) return false;
    auto index = IndexOf(kMetricNames, *key);
    // Skipped before the range test, since an unknown metric has no range to test against.
    if (!index) continue;
    // Stored as two's complement: FF FF FF FF becomes -1, so the lower bound has to be tested as
    // well as the upper.
    const auto value = static_cast<int32_t>(*raw);
    if (seen[*index] || value < kMetricRanges[*index][0] || value > kMetricRanges[*index][1])
      return false;
    seen[*index] = true;
    skin.metrics[*index] = value;
  }
  return in.at_end() && std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}

bool ReadTexture(std::span<const uint8_t> body, Skin& skin) {
  Reader in(body);
  auto width = in.U16();
  if (!width || *width == 0 || *width > kMaxTextureWidth) return false;
  // Cannot wrap: reading the width has shown that two bytes are there.
  const size_t pixels = body.size() - 2;
  if (pixels < *width) return false;
  skin.texture_width = *width;
  // Only whole rows count. With width 4 and 10 pixel bytes there are 2 rows; 8 bytes are copied
  // and the last 2 are ignored.
  skin.texture_rows = static_cast<uint32_t>(pixels / *width);
  auto grey = body.subspan(2, size_t{skin.texture_width} * skin.texture_rows);
  skin.texture.assign(grey.begin(), grey.end());
  return true;
}

struct Section {
  std::string_view tag;
  size_t offset = 0;
  size_t length = 0;
};

// The order gives the indexes used on found in Parse: 0 to 2 are required, 3 is optional.
constexpr std::array<std::string_view, 4> kKnownTags = {"NAME", "COLR", "METR", "TEXR"};

// Checks run from the outside in: fixed header, total length, checksum, directory, then section
// contents. Each step relies on the ones before it, and the first failure decides the status. The
// skin may be partly filled when a late step fails; ParseSkin clears it.
ParseStatus Parse(std::span<const uint8_t> file, Skin& skin) {
  if (file.size() < kSmallestSkin) return ParseStatus::kTooShort;
  Reader header(file);
  // The fixed fields take 6 + 2 + 2 + 2 + 4 = 16 bytes. They are dereferenced without a test
  // because of the size check above, so a new field must still fit within kSmallestSkin.
  if (AsText(*header.Bytes(kMagic.size())) != kMagic) return ParseStatus::kBadMagic;
  if (*header.U16() != kFormatVersion) return ParseStatus::kBadVersion;
  const size_t header_length = *header.U16();
  const size_t section_count = *header.U16();
  const size_t file_length = *header.U32();
  if (header_length < kMinHeaderLength || header_length > kMaxHeaderLength || section_count == 0 ||
      section_count > kMaxSections)
    return ParseStatus::kBadHeader;
  // Comes before the checksum, so a truncated file is reported as such and not as a checksum
  // mismatch.
  if (file_length != file.size()) return ParseStatus::kLengthMismatch;

  // The checksum is the last four bytes and covers everything before them.
  const size_t checked = file.size() - kChecksumLength;
  Reader trailer(file.subspan(checked));
  if (*trailer.U32() != Crc32(file.data(), checked)) return ParseStatus::kBadChecksum;

  // Sizes are at most kMaxSkinSize and counts are capped, so these sums cannot overflow.
  const size_t body_start = header_length + kDirectoryEntryLength * section_count;
  if (body_start > checked) return ParseStatus::kBadDirectory;
  // Holds exactly section_count entries. The unchecked reads in the loop take 4 + 4 + 4 bytes per
  // entry, which must agree with kDirectoryEntryLength.
  Reader directory(file.subspan(header_length, body_start - header_length));
  std::vector<Section> sections;
  for (size_t i = 0; i < section_count; ++i) {
    Section s;
    s.tag = AsText(*directory.Bytes(4));
    s.offset = *directory.U32();
    s.length = *directory.U32();
    // Keeps each section between the directory and the checksum. The offset is tested first,
    // because checked - s.offset would wrap if the offset were larger.
    if (s.offset < body_start || s.offset > checked || s.length > checked - s.offset)
      return ParseStatus::kBadDirectory;
    sections.push_back(s);
  }
  // The directory may list sections in any order. Once they are sorted by offset, comparing
  // neighbours is enough to find an overlap: a section at 100 with length 20 allows the next at
  // 120 but not at 119.
  std::sort(sections.begin(), sections.end(),
            [](const Section& a, const Section& b) { return a.offset < b.offset; });
  for (size_t i = 1; i < sections.size(); ++i) {
    if (sections[i - 1].offset + sections[i - 1].length > sections[i].offset)
      return ParseStatus::kBadDirectory;
  }

  // Points into sections, which must not grow or be reordered from here on.
  std::array<const Section*, kKnownTags.size()> found{};
  for (const Section& s : sections) {
    auto index = IndexOf(kKnownTags, s.tag);
    if (!index) continue;  // A section of a later version.
    // A known tag may appear once; repeated unknown tags are passed over by the line above.
    if (found[*index]) return ParseStatus::kBadDirectory;
    found[*index] = &s;
  }
  if (!found[0] || !found[1] || !found[2]) return ParseStatus::kMissingSection;
  auto body = [&](const Section* s) { return file.subspan(s->offset, s->length); };
  if (!ReadName(body(found[0]), skin)) return ParseStatus::kBadName;
  if (!ReadColours(body(found[1]), skin)) return ParseStatus::kBadColours;
  if (!ReadMetrics(body(found[2]), skin)) return ParseStatus::kBadMetrics;
  if (found[3] && !ReadTexture(body(found[3]), skin)) return ParseStatus::kBadTexture;
  return ParseStatus::kOk;
}

// Holds the effect of eight shift steps for each byte value, worked out at compile time. For 128,
// seven shifts leave 1 and the eighth yields 0xEDB88320.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Clamps before converting, so rounding errors just outside 0 to 1 cannot wrap around in the byte.
// It rounds to nearest: 0.5 gives 128.
uint8_t ToByte(double unit) {
  return static_cast<uint8_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 255.0));
}

}  // namespace

// The switch has no default, which lets compilers warn about a status without text; the last
// return serves values outside the enum.
std::string_view ParseStatusText(ParseStatus status) {
  switch (status) {
    case ParseStatus::kOk:
      return "ok";
    case ParseStatus::kNullData:
      return "no skin data";
    case ParseStatus::kBadSize:
      return "skin size out of range";
    case ParseStatus::kTooShort:
      return "skin data too short";
    case ParseStatus::kBadMagic:
      return "not a skin file (bad magic)";
    case ParseStatus::kBadVersion:
      return "unsupported skin format version";
    case ParseStatus::kBadHeader:
      return "bad skin header";
    case ParseStatus::kLengthMismatch:
      return "skin length does not match its data (truncated?)";
    case ParseStatus::kBadChecksum:
      return "skin checksum mismatch";
    case ParseStatus::kBadDirectory:
      return "bad skin section directory";
    case ParseStatus::kMissingSection:
      return "skin lacks a required section";
    case ParseStatus::kBadName:
      return "bad skin name";
    case ParseStatus::kBadColours:
      return "bad skin colour table";
    case ParseStatus::kBadMetrics:
      return "bad skin metrics";
    case ParseStatus::kBadTexture:
      return "bad skin texture";
  }
  return "unknown skin error";
}

// Null and size are checked before the span is made. The signed size lets a negative length be
// caught before the cast would turn it into a huge one.
ParseResult ParseSkin(const uint8_t* data, int64_t size) {
  ParseResult result;
  if (data == nullptr) {
    result.status = ParseStatus::kNullData;
  } else if (size <= 0 || static_cast<uint64_t>(size) > kMaxSkinSize) {
    result.status = ParseStatus::kBadSize;
  } else {
    result.status = Parse({data, static_cast<size_t>(size)}, result.skin);
  }
  if (!result.ok()) result.skin = Skin{};  // Half-read values must not leak out.
  return result;
}

// The usual CRC-32, one table lookup per byte. Empty input gives 0, since the initial and final
// inversions cancel.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Converts to hue, saturation and brightness, shifts those and converts back; alpha is kept. Pure
// red with hue 120 becomes pure green.
Rgba ShiftHsb(Rgba colour, int32_t hue, int32_t saturation, int32_t brightness) {
  // A shift that changes nothing returns the exact input bytes, with no trip through floating
  // point. A full turn of 360 degrees counts as none.
  if (hue % 360 == 0 && saturation == 0 && brightness == 0) return colour;
  const double r = colour.r / 255.0, g = colour.g / 255.0, b = colour.b / 255.0;
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  const double delta = max - min;
  double h = 0;  // Degrees.
  // Greys have no hue and stay at 0, so raising their saturation alone tints them red: 128,128,128
  // with saturation 50 becomes 128,64,64.
  if (delta > 0) {
    if (max == r) {
      // Adding 6 before the remainder keeps the hue positive when blue exceeds green: -0.5 becomes
      // 5.5, or 330 degrees.
      h = 60.0 * std::fmod((g - b) / delta + 6.0, 6.0);
    } else if (max == g) {
      h = 60.0 * ((b - r) / delta + 2.0);
    } else {
      h = 60.0 * ((r - g) / delta + 4.0);
    }
  }
  double s = max > 0 ? delta / max : 0;
  double v = max;
  // hue % 360 lies between -359 and 359, so adding 360 keeps the sum from going negative: 30
  // shifted by -90 gives 300.
  h = std::fmod(h + hue % 360 + 360.0, 360.0);
  // The shift is added in percentage points, not scaled: 0.4 with 20 becomes 0.6. Results outside
  // 0 to 1 stop at the limit.
  s = std::clamp(s + std::clamp(saturation, -100, 100) / 100.0, 0.0, 1.0);
  v = std::clamp(v + std::clamp(brightness, -100, 100) / 100.0, 0.0, 1.0);

  // c is the spread between the strongest and weakest channel, x the middle channel's share of it,
  // and m the base added to all three. The sector of 60 degrees decides which channel gets which.
  const double c = v * s;
  const double x = c * (1 - std::fabs(std::fmod(h / 60.0, 2.0) - 1));
  const double m = v - c;
  double rr = 0, gg = 0, bb = 0;
  switch (static_cast<int>(h / 60.0) % 6) {
    case 0:
      rr = c, gg = x;
      break;
    case 1:
      rr = x, gg = c;
      break;
    case 2:
      gg = c, bb = x;
      break;
    case 3:
      gg = x, bb = c;
      break;
    case 4:
      rr = x, bb = c;
      break;
    default:
      rr = c, bb = x;
      break;
  }
  return Rgba{ToByte(rr + m), ToByte(gg + m), ToByte(bb + m), colour.a};
}

// Shifts every colour, the glass tint included, so SkinAttachResource must call this before it
// builds either sheet.
void ShiftPalette(Skin& skin, int32_t hue, int32_t saturation, int32_t brightness) {
  for (Rgba& c : skin.colours) c = ShiftHsb(c, hue, saturation, brightness);
}

}  // namespace tavrin::skin
