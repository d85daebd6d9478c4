// The skin reader on the committed skins and on damaged copies of them.
#include "skin_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "skin_files.h"

namespace tavrin::skin {

// Lets gtest name a status in a failure instead of dumping its bytes.
void PrintTo(ParseStatus status, std::ostream* out) { *out << ParseStatusText(status); }

namespace {

using testing::ReadSkin;
using Bytes = std::vector<uint8_t>;

// An empty vector's data() may be null, so an empty input can come back as kNullData or as
// kBadSize. Tests that go through here with no bytes should ask only whether the parse failed.
ParseResult Parse(const Bytes& bytes) {
  return ParseSkin(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Sum of the three channel differences, from 0 to 765, with alpha left out. The two GTK greys
// below, f6f5f4 and e8e8e7, are 14 + 13 + 13 = 40 apart.
int ColourDistance(Rgba a, Rgba b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

TEST(SkinFiles, AllThirtyThreeParseWithTheirSizes) {
  std::vector<size_t> sizes;
  std::set<std::string> names;
  // Six bytes a skin, the face's red, green and blue and then the background's. Two skins may
  // share one of the two colours but not both.
  std::set<std::vector<uint8_t>> faces_and_backgrounds;
  for (int n = 1; n <= 33; ++n) {
    SCOPED_TRACE("skin " + std::to_string(n));
    const Bytes bytes = ReadSkin(n);
    // ReadSkin reports an unreadable file as an empty vector, so this stops the test with the file
    // as the cause instead of a parse status.
    ASSERT_FALSE(bytes.empty());
    const ParseResult result = Parse(bytes);
    ASSERT_TRUE(result.ok()) << ParseStatusText(result.status);
    EXPECT_GT(result.skin.texture_rows, 0u);
    sizes.push_back(bytes.size());
    names.insert(result.skin.name);
    const Rgba face = result.skin.colour(Colour::kButtonFace);
    const Rgba bg = result.skin.colour(Colour::kWindowBackground);
    faces_and_backgrounds.insert({face.r, face.g, face.b, bg.r, bg.g, bg.b});
  }
  // The ASSERTs in the loop leave the test on failure, so here sizes holds 33 entries and the
  // iterators can be dereferenced. The figures are exact: replacing a committed skin by one of
  // another length means updating them.
  EXPECT_EQ(*std::min_element(sizes.begin(), sizes.end()), 8321u);
  EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), 44110u);
  EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), size_t{0}), 726965u);
  // The vector counts from 0 and the skins from 1, so index 8 is skin 9, the one the damage cases
  // below are built on.
  EXPECT_EQ(sizes[8], 13192u);
  EXPECT_EQ(names.size(), 33u) << "every skin has a name of its own";
  EXPECT_EQ(faces_and_backgrounds.size(), 33u) << "every skin has a palette of its own";
}

TEST(SkinFiles, SkinNineIsDarkWithAFaceUnlikeGtkGrey) {
  const ParseResult result = Parse(ReadSkin(9));
  ASSERT_TRUE(result.ok());
  const Skin& skin = result.skin;
  const Rgba bg = skin.colour(Colour::kWindowBackground);
  const Rgba text = skin.colour(Colour::kWindowText);
  // The limits are channel averages times three: a sum below 192 means an average under 64, and a
  // sum above 576 an average over 192.
  EXPECT_LT(bg.r + bg.g + bg.b, 3 * 64) << "a dark window background";
  EXPECT_GT(text.r + text.g + text.b, 3 * 192) << "light text on it";
  // Adwaita's window and button greys: the about window painted in the face must not pass
  // for an unskinned one.
  const Rgba face = skin.colour(Colour::kButtonFace);
  EXPECT_GT(ColourDistance(face, Rgba{0xf6, 0xf5, 0xf4}), 150);
  EXPECT_GT(ColourDistance(face, Rgba{0xe8, 0xe8, 0xe7}), 150);
  EXPECT_GT(ColourDistance(face, bg), 60) << "the face stands out from the window";
}

TEST(SkinReader, Crc32MatchesTheStandardCheckValue) {
  const char* text = "123456789";
  // The length of 9 leaves out the string's terminating zero, which is not part of the standard
  // check input.
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

// Field surgery on a copy of a good skin.
void PutU16(Bytes& b, size_t at, uint16_t v) {
  // Low byte first, the order the format uses: 200 (0x00C8) is stored as C8 00. at() throws on an
  // offset outside the copy, so a wrong offset in a case cannot write past the buffer.
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void PutU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const Bytes& b, size_t at) {
  // The top byte is made unsigned before the shift, so that a value of 0x80 or more does not land
  // in the sign bit of an int.
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
         static_cast<uint32_t>(b.at(at + 3)) << 24;
}
// Rewrites the checksum, so that a structural fault reaches the check meant for it.
void Reseal(Bytes& b) { PutU32(b, b.size() - 4, Crc32(b.data(), b.size() - 4)); }
// Offset of the directory entry tagged `tag` (the generator writes a 16-byte header).
size_t Entry(const Bytes& b, const char* tag) {
  // A directory entry is 12 bytes: the tag, the section's offset at +4 and its length at +8. The
  // section count is not consulted, so the search also works on a copy whose count has been
  // changed.
  for (size_t at = 16; at + 12 <= b.size(); at += 12) {
    if (std::memcmp(&b[at], tag, 4) == 0) return at;
  }
  // ADD_FAILURE marks the test failed but does not stop it; the caller goes on with offset 0.
  ADD_FAILURE() << "no section " << tag;
  return 0;
}
// Section offsets count from the start of the file, so the result indexes the buffer directly.
size_t Body(const Bytes& b, const char* tag) { return GetU32(b, Entry(b, tag) + 4); }
// Offset of colour or metric `key`'s value in its section.
size_t ValueOf(const Bytes& b, const char* tag, std::string_view key) {
  // The section opens with a two-byte entry count, skipped here. Each entry is a length byte, the
  // name and a four-byte value: for "button_face", 11 letters, the value starts 12 bytes into the
  // entry and the next entry 16 bytes in.
  size_t at = Body(b, tag) + 2;
  const size_t value_length = 4;
  while (at < b.size()) {
    const size_t length = b[at];
    if (std::string_view(reinterpret_cast<const char*>(&b[at + 1]), length) == key)
      return at + 1 + length;
    at += 1 + length + value_length;
  }
  ADD_FAILURE() << "no entry " << key;
  return 0;
}

// One way to spoil a good skin and the exact status it must give. Naming the status, not just
// failure, shows that the intended check did the refusing.
struct Damage {
  const char* what;
  std::function<void(Bytes&)> apply;
  ParseStatus expected;
};

TEST(SkinReader, RefusesDamagedData) {
  const Bytes good = ReadSkin(9);
  // Without a good starting point the refusals below would prove nothing about the damage.
  ASSERT_TRUE(Parse(good).ok());
  // Cases that are not resealed yet expect something other than kBadChecksum also pin the order of
  // checks: magic, version, header fields and file length are judged before the checksum. Faults
  // in the directory or the sections are found after it, so those cases reseal, as their last
  // step, because the checksum covers the earlier edits.
  const std::vector<Damage> cases = {
      {"truncated to 1 byte", [](Bytes& b) { b.resize(1); }, ParseStatus::kTooShort},
      {"truncated inside the header", [](Bytes& b) { b.resize(15); }, ParseStatus::kTooShort},
      {"truncated inside the directory", [](Bytes& b) { b.resize(40); },
       ParseStatus::kLengthMismatch},
      {"truncated inside the colours", [](Bytes& b) { b.resize(200); },
       ParseStatus::kLengthMismatch},
      {"last byte missing", [](Bytes& b) { b.pop_back(); }, ParseStatus::kLengthMismatch},
      {"a byte appended", [](Bytes& b) { b.push_back(0); }, ParseStatus::kLengthMismatch},
      {"truncated, length field fixed and resealed",
       [](Bytes& b) {
         // Skin 9 has 13192 bytes, and its directory still describes sections of that longer file.
         // With length and checksum made to agree with 600 bytes, the directory check is what is
         // left to refuse it.
         b.resize(600);
         PutU32(b, 12, 600);
         Reseal(b);
       },
       ParseStatus::kBadDirectory},
      {"flipped byte in the colours", [](Bytes& b) { b[ValueOf(b, "COLR", "button_face")] ^= 1; },
       ParseStatus::kBadChecksum},
      {"flipped byte in the texture", [](Bytes& b) { b[b.size() - 100] ^= 0x80; },
       ParseStatus::kBadChecksum},
      {"flipped checksum byte", [](Bytes& b) { b.back() ^= 0x10; }, ParseStatus::kBadChecksum},
      {"wrong magic", [](Bytes& b) { b[0] = 'X'; }, ParseStatus::kBadMagic},
      {"version 2", [](Bytes& b) { PutU16(b, 6, 2); }, ParseStatus::kBadVersion},
      {"version 0, resealed",
       [](Bytes& b) {
         PutU16(b, 6, 0);
         Reseal(b);
       },
       ParseStatus::kBadVersion},
      {"header length 8", [](Bytes& b) { PutU16(b, 8, 8); }, ParseStatus::kBadHeader},
      {"header length 0xFFFF", [](Bytes& b) { PutU16(b, 8, 0xFFFF); }, ParseStatus::kBadHeader},
      {"header length 200, resealed",
       [](Bytes& b) {
         // Unlike 8, which is shorter than the header, or 0xFFFF, which is longer than the file,
         // 200 is a possible length. It passes the header check, and the fault shows once the
         // directory is read from the wrong place.
         PutU16(b, 8, 200);
         Reseal(b);
       },
       ParseStatus::kBadDirectory},
      {"no sections", [](Bytes& b) { PutU16(b, 10, 0); }, ParseStatus::kBadHeader},
      {"65535 sections", [](Bytes& b) { PutU16(b, 10, 0xFFFF); }, ParseStatus::kBadHeader},
      {"one section more than written, resealed",
       [](Bytes& b) {
         // Four sections are written, so their entries fill bytes 16 to 63. A fifth would be read
         // from bytes 64 to 75, which are not a directory entry.
         PutU16(b, 10, 5);
         Reseal(b);
       },
       ParseStatus::kBadDirectory},
      {"file length past the end", [](Bytes& b) { PutU32(b, 12, 0xFFFFFFFF); },
       ParseStatus::kLengthMismatch},
      {"section length past the end, resealed",
       [](Bytes& b) {
         PutU32(b, Entry(b, "TEXR") + 8, GetU32(b, Entry(b, "TEXR") + 8) + 1);
         Reseal(b);
       },
       ParseStatus::kBadDirectory},
      {"section length that wraps around, resealed",
       [](Bytes& b) {
         // In 32-bit arithmetic offset + 0xFFFFFFFF is offset - 1, which looks as if it lay inside
         // the file. The bounds check must not add the two that way.
         PutU32(b, Entry(b, "NAME") + 8, 0xFFFFFFFF);
         Reseal(b);
       },
       ParseStatus::kBadDirectory},
      {"section offset past the end, resealed",
       [](Bytes& b) {
         PutU32(b, Entry(b, "METR") + 4, 0xFFFFFFF0);
         Reseal(b);
       },
       ParseStatus::kBadDirectory},
      {"section inside the directory, resealed",
       [](Bytes& b) {
         // Offset 20 is inside the file but within the first directory entry, so a check against
         // the file's end alone would let it through.
         PutU32(b, Entry(b, "NAME") + 4, 20);
         Reseal(b);
       },
       ParseStatus::kBadDirectory},
      {"overlapping sections, resealed",
       [](Bytes& b) {
         PutU32(b, Entry(b, "COLR") + 4, Body(b, "NAME"));
         Reseal(b);
       },
       ParseStatus::kBadDirectory},
      {"a section tag twice, resealed",
       [](Bytes& b) {
         std::memcpy(&b[Entry(b, "TEXR")], "NAME", 4);
         Reseal(b);
       },
       ParseStatus::kBadDirectory},
      {"colour table missing, resealed",
       [](Bytes& b) {
         // An unknown tag is skipped, not refused, so the status names the section that is now
         // absent. The texture may be absent; the colour table may not.
         std::memcpy(&b[Entry(b, "COLR")], "XXXX", 4);
         Reseal(b);
       },
       ParseStatus::kMissingSection},
      {"non-printable name, resealed",
       [](Bytes& b) {
         b[Body(b, "NAME")] = 0x07;
         Reseal(b);
       },
       ParseStatus::kBadName},
      {"65535 colours, resealed",
       [](Bytes& b) {
         PutU16(b, Body(b, "COLR"), 0xFFFF);
         Reseal(b);
       },
       ParseStatus::kBadColours},
      {"one colour fewer than written, resealed",
       [](Bytes& b) {
         // The entries themselves stay in place, so the count no longer accounts for the whole
         // section and one required colour goes unread.
         PutU16(b, Body(b, "COLR"), static_cast<uint16_t>(kColourCount - 1));
         Reseal(b);
       },
       ParseStatus::kBadColours},
      {"colour name length past its section, resealed",
       [](Bytes& b) {
         // The byte after the two-byte count is the length of the first entry's name.
         b[Body(b, "COLR") + 2] = 0xFF;
         Reseal(b);
       },
       ParseStatus::kBadColours},
      {"a required colour renamed, resealed",
       [](Bytes& b) {
         // The value follows the name directly, so one byte before it is the name's last letter.
         // The length stays the same and the entries after it still line up.
         b[ValueOf(b, "COLR", "button_face") - 1] = 'x';  // "button_facx": unknown, skipped.
         Reseal(b);
       },
       ParseStatus::kBadColours},
      {"border radius 1000, resealed",
       [](Bytes& b) {
         PutU32(b, ValueOf(b, "METR", "border_radius"), 1000);
         Reseal(b);
       },
       ParseStatus::kBadMetrics},
      {"negative border width, resealed",
       [](Bytes& b) {
         // Read as a signed 32-bit number, 0xFFFFFFFF is -1.
         PutU32(b, ValueOf(b, "METR", "border_width"), 0xFFFFFFFF);
         Reseal(b);
       },
       ParseStatus::kBadMetrics},
      {"texture width 0, resealed",
       [](Bytes& b) {
         PutU16(b, Body(b, "TEXR"), 0);
         Reseal(b);
       },
       ParseStatus::kBadTexture},
      {"texture width beyond its pixels, resealed",
       [](Bytes& b) {
         // Both edits are needed. Two of the 100 bytes are the width, leaving 98 one-byte pixels,
         // less than a single row of 99; in the full section such a row would fit.
         PutU32(b, Entry(b, "TEXR") + 8, 100);  // Shrink the section to 98 pixels...
         PutU16(b, Body(b, "TEXR"), 99);        // ...and ask for rows of 99.
         Reseal(b);
       },
       ParseStatus::kBadTexture},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    // A fresh copy for each case, so that damage does not add up and the offset helpers start from
    // an intact directory.
    Bytes bytes = good;
    d.apply(bytes);
    const ParseResult result = Parse(bytes);
    EXPECT_EQ(result.status, d.expected) << ParseStatusText(result.status);
    EXPECT_TRUE(result.skin.name.empty()) << "nothing of a refused skin is kept";
  }
}

TEST(SkinReader, RefusesNullAndBadSizes) {
  const Bytes good = ReadSkin(9);
  // Null with size 0 breaks two rules at once; the expected status shows that the pointer is
  // judged before the size.
  EXPECT_EQ(ParseSkin(nullptr, 0).status, ParseStatus::kNullData);
  EXPECT_EQ(ParseSkin(nullptr, static_cast<int64_t>(good.size())).status, ParseStatus::kNullData);
  EXPECT_EQ(ParseSkin(good.data(), 0).status, ParseStatus::kBadSize);
  EXPECT_EQ(ParseSkin(good.data(), -1).status, ParseStatus::kBadSize);
  EXPECT_EQ(ParseSkin(good.data(), INT32_MIN).status, ParseStatus::kBadSize);
  // The size claimed is larger than the buffer, so it must be refused on the number alone, before
  // any byte is read. Widening first keeps the + 1 from overflowing the constant's own type.
  EXPECT_EQ(ParseSkin(good.data(), int64_t{kMaxSkinSize} + 1).status, ParseStatus::kBadSize);
}

// Every prefix and every single-byte change of the header, directory and tables: none may be
// accepted, and (under a sanitiser) none may read outside the buffer, which is sized exactly.
TEST(SkinReader, RefusesEveryPrefixAndEveryByteFlip) {
  const Bytes good = ReadSkin(1);
  ASSERT_TRUE(Parse(good).ok());
  for (size_t length = 0; length < good.size(); ++length) {
    const Bytes prefix(good.begin(), good.begin() + static_cast<ptrdiff_t>(length));
    ASSERT_FALSE(Parse(prefix).ok()) << "prefix of " << length << " bytes";
  }
  // Ends after the texture's two-byte width, so the pixels are not flipped.
  const size_t tables_end = Body(good, "TEXR") + 2;
  for (size_t at = 0; at < tables_end; ++at) {
    Bytes flipped = good;
    // XOR with a non-zero value changes the byte whatever it was, and a CRC-32 detects any change
    // confined to one byte. So even a harmless change must be refused until the copy is resealed.
    flipped[at] ^= 0x5A;
    ASSERT_FALSE(Parse(flipped).ok()) << "byte " << at << " flipped";
    Reseal(flipped);
    const ParseResult resealed = Parse(flipped);
    // Resealed, a change may be harmless (a colour value, a texture width); what is
    // accepted must still hang together.
    if (resealed.ok()) {
      const Skin& s = resealed.skin;
      // Also holds without a texture: a flip in the TEXR tag makes the section unknown, and the
      // skin is accepted with 0 pixels and width 0. Widening the width first keeps the product
      // from wrapping in 32 bits.
      EXPECT_EQ(s.texture.size(), size_t{s.texture_width} * s.texture_rows) << "byte " << at;
      EXPECT_FALSE(s.name.empty()) << "byte " << at;
      for (size_t m = 0; m < kMetricCount; ++m) {
        // Both ends of a metric's range are allowed values.
        EXPECT_GE(s.metrics[m], kMetricRanges[m][0]) << "byte " << at;
        EXPECT_LE(s.metrics[m], kMetricRanges[m][1]) << "byte " << at;
      }
    }
  }
}

TEST(SkinReader, SkipsSectionsOfLaterVersions) {
  Bytes bytes = ReadSkin(9);
  // The new tag is as long as the old one, so offsets and lengths stay valid and only the meaning
  // of the section is lost.
  std::memcpy(&bytes[Entry(bytes, "TEXR")], "XTRA", 4);
  Reseal(bytes);
  const ParseResult result = Parse(bytes);
  ASSERT_TRUE(result.ok()) << ParseStatusText(result.status);
  EXPECT_EQ(result.skin.texture_width, 0);
  EXPECT_TRUE(result.skin.texture.empty());
}

TEST(SkinReader, CopiesWhatItKeeps) {
  Bytes bytes = ReadSkin(9);
  const ParseResult result = Parse(bytes);
  ASSERT_TRUE(result.ok());
  const Skin kept = result.skin;
  // Overwriting comes before releasing because shrink_to_fit is only a request: should the storage
  // stay, a skin that still pointed into it would show 0xEE bytes.
  std::fill(bytes.begin(), bytes.end(), 0xEE);
  bytes.clear();
  bytes.shrink_to_fit();
  EXPECT_EQ(result.skin.name, kept.name);
  EXPECT_EQ(result.skin.texture, kept.texture);
  // The literal backs up the comparisons above. If both skins pointed into the buffer, they could
  // agree with each other and both be wrong.
  EXPECT_EQ(result.skin.name, "Midnight Silver");
}

struct HsbCase {
  const char* what;
  Rgba in;
  // Hue is in degrees and wraps: 480 acts as 480 - 360 = 120, and INT32_MIN, which is -5965232 *
  // 360 - 128, as -128. The other two are percentages and are clamped, so -1000 acts as -100.
  int32_t hue, saturation, brightness;
  Rgba out;
};

TEST(Hsb, ShiftsHueSaturationAndBrightness) {
  // Brightness is the largest channel, which is why (200, 100, 50) without saturation becomes
  // (200, 200, 200) and not an average of the three.
  const HsbCase cases[] = {
      {"hue +120: red to green", {255, 0, 0, 255}, 120, 0, 0, {0, 255, 0, 255}},
      {"hue -120: red to blue", {255, 0, 0, 255}, -120, 0, 0, {0, 0, 255, 255}},
      {"hue +480 is +120", {255, 0, 0, 255}, 480, 0, 0, {0, 255, 0, 255}},
      {"hue leaves grey alone", {128, 128, 128, 255}, 90, 0, 0, {128, 128, 128, 255}},
      {"saturation -100: grey at the same brightness",
       {200, 100, 50, 255},
       0,
       -100,
       0,
       {200, 200, 200, 255}},
      {"brightness -100: black, alpha kept", {200, 100, 50, 160}, 0, 0, -100, {0, 0, 0, 160}},
      {"brightness +100 and no saturation: white",
       {10, 20, 30, 255},
       0,
       -100,
       100,
       {255, 255, 255, 255}},
      {"out-of-range percentages are clamped",
       {200, 100, 50, 255},
       0,
       -1000,
       -1000,
       {0, 0, 0, 255}},
  };
  // A hue of INT32_MIN must neither overflow nor differ from its remainder modulo 360.
  EXPECT_EQ(ShiftHsb({255, 0, 0, 255}, INT32_MIN, 0, 0), ShiftHsb({255, 0, 0, 255}, -128, 0, 0));
  for (const HsbCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Rgba got = ShiftHsb(c.in, c.hue, c.saturation, c.brightness);
    // The casts print the channels as numbers; as bytes they would be streamed as characters.
    EXPECT_EQ(got, c.out) << int(got.r) << "," << int(got.g) << "," << int(got.b) << ","
                          << int(got.a);
  }
}

TEST(Hsb, ZeroShiftKeepsEveryColourOfEverySkin) {
  for (int n = 1; n <= 33; ++n) {
    ParseResult result = Parse(ReadSkin(n));
    ASSERT_TRUE(result.ok());
    // A copy, not a reference, because ShiftPalette changes the skin's colours in place. The
    // comparison is exact: rounding on the way to HSB and back may not move a channel even by one.
    const auto before = result.skin.colours;
    ShiftPalette(result.skin, 0, 0, 0);
    EXPECT_EQ(result.skin.colours, before) << "skin " << n;
  }
}

}  // namespace
}  // namespace tavrin::skin
