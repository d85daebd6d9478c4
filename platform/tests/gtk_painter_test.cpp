// The cairo painter on an image surface, the image decoders on hand-made and damaged files,
// and the face-name aliases.
#include <pango/pangocairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gtk/painter_cairo.h"
#include "gtk_test_support.h"

namespace {

using namespace platform;

// Checks drawing by reading single pixels back from an in-memory surface that starts out white, so
// whatever was painted, or spilled, shows as a difference. Fonts are checked through the family
// Pango really loads and the extents text_extent reports. The decoders get byte vectors put
// together field by field by the small builder functions, and damaged variants are made by
// overwriting bytes at known offsets. Each test builds its own canvas or file, so the tests share
// no state and can run in any order.
class Canvas {
 public:
  Canvas(int w, int h)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)),
        cr_(cairo_create(surface_)) {
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
  }
  ~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  cairo_t* cr() { return cr_; }
  // The pixel as 0x00BBGGRR (opaque canvas).
  Colour at(int x, int y) {
    // Cairo may still hold back drawing; without the flush the bytes read below could be out of
    // date.
    cairo_surface_flush(surface_);
    // The stride counts bytes, so the row is found on the byte pointer before the cast to 32-bit
    // pixels.
    auto* row =
        cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    // ARGB32 is a native-endian word with alpha in the top byte and premultiplied colour. On an
    // opaque canvas the premultiplied channels equal the plain ones, so no division is needed.
    std::uint32_t p = reinterpret_cast<std::uint32_t*>(row)[x];
    return rgb((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }

 private:
  // Must stay declared before cr_: members are initialised in this order, and the context is
  // created from the surface.
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// Row r of n lies r / (n - 1) of the way along evenly spaced stops. With three stops over five
// rows, row 3 is at 3/4, halfway between the second and third stops, hence (100, 100, 0). A single
// row takes the first stop.
TEST(PainterTest, GradientStopsLieExactlyOnTheFirstAndLastRows) {
  struct Case {
    std::vector<Colour> stops;
    int rows;
    int row;
    Colour expected;
  } cases[] = {
      {{rgb(0, 0, 0), rgb(255, 255, 255)}, 10, 0, rgb(0, 0, 0)},
      {{rgb(0, 0, 0), rgb(255, 255, 255)}, 10, 9, rgb(255, 255, 255)},
      {{rgb(10, 200, 30), rgb(200, 10, 90)}, 2, 1, rgb(200, 10, 90)},
      {{rgb(0, 0, 0), rgb(100, 0, 0), rgb(100, 200, 0)}, 5, 2, rgb(100, 0, 0)},
      {{rgb(0, 0, 0), rgb(100, 0, 0), rgb(100, 200, 0)}, 5, 3, rgb(100, 100, 0)},
      {{rgb(0, 0, 0), rgb(0, 0, 200)}, 3, 1, rgb(0, 0, 100)},
      {{rgb(7, 8, 9), rgb(1, 2, 3)}, 1, 0, rgb(7, 8, 9)},
  };
  for (const Case& c : cases) {
    // The rectangle starts at y = 1, which leaves one white row above and one below to reveal
    // paint outside it.
    Canvas canvas(4, c.rows + 2);
    gtk::CairoPainter painter(canvas.cr(), 24);
    painter.fill_vertical_gradient({0, 1, 4, c.rows}, c.stops);
    EXPECT_EQ(canvas.at(2, 1 + c.row), c.expected) << c.rows << " rows, row " << c.row;
    EXPECT_EQ(canvas.at(2, 0), rgb(255, 255, 255)) << "nothing above the rect";
    EXPECT_EQ(canvas.at(2, c.rows + 1), rgb(255, 255, 255)) << "nothing below the rect";
  }
}

TEST(PainterTest, ImagesBlendTheirStraightAlphaAndScaleNearestExactly) {
  Canvas canvas(8, 4);
  gtk::CairoPainter painter(canvas.cr(), 24);
  // Red at half alpha, then opaque blue, side by side.
  Image img(2, 1, {255, 0, 0, 128, 0, 0, 255, 255});
  painter.image(img, {0, 0, 2, 1}, Scaling::Nearest);
  EXPECT_EQ(red(canvas.at(0, 0)), 255u);
  // Alpha 128 over white leaves 255 * (1 - 128/255) = 127 of the background's green; the tolerance
  // of 1 allows for rounding.
  EXPECT_NEAR(green(canvas.at(0, 0)), 127, 1);
  EXPECT_EQ(canvas.at(1, 0), rgb(0, 0, 255));
  // Two source pixels stretched over eight columns give four columns each. Nearest scaling keeps
  // the edge sharp, so column 3 is still the red blend and column 4 is already pure blue.
  painter.image(img, {0, 2, 8, 2}, Scaling::Nearest);
  for (int x = 0; x < 4; ++x) EXPECT_NEAR(green(canvas.at(x, 3)), 127, 1) << x;
  for (int x = 4; x < 8; ++x) EXPECT_EQ(canvas.at(x, 3), rgb(0, 0, 255)) << x;
}

TEST(PainterTest, TextStaysInItsBoxWithATransparentBackground) {
  REQUIRE_DISPLAY();
  for (bool wrap : {false, true}) {
    Canvas canvas(120, 60);
    gtk::CairoPainter painter(canvas.cr(), 24);
    platform::Font font;  // the default GUI font, which covers Chinese
    // Twelve characters of 12 pixels need 144 pixels in a box 60 wide, so the unwrapped line must
    // be clipped at the right. Wrapped at five to a line they take three lines, 36 pixels in a box
    // 30 high, so the last one must be clipped at the bottom.
    painter.text({10, 10, 60, 30}, "中文字体测试中文字体测试", font, rgb(0, 0, 0), HAlign::Left,
                 VAlign::Top, wrap);
    int inked = 0;
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 120; ++x) {
        bool in_box = x >= 10 && x < 70 && y >= 10 && y < 40;
        if (canvas.at(x, y) != rgb(255, 255, 255)) {
          EXPECT_TRUE(in_box) << x << "," << y << " wrap " << wrap;
          ++inked;
        }
      }
    }
    // Guards against a painter that draws nothing, which would pass the in-box check above.
    EXPECT_GT(inked, 50) << "glyphs drawn, wrap " << wrap;
    // Wrapped, the second line starts below the first at the box's left.
    bool second_line = false;
    for (int x = 10; x < 30; ++x) second_line |= canvas.at(x, 32) != rgb(255, 255, 255);
    EXPECT_EQ(second_line, wrap);
  }
}

TEST(FontTest, ProgramFaceNamesMapOntoTheInstalledArPlFonts) {
  REQUIRE_DISPLAY();
  struct Case {
    const char* face;
    const char* family;
  } cases[] = {{"楷体_GB2312", "AR PL UKai CN"},
               {"楷体", "AR PL UKai CN"},
               {"新宋体", "AR PL UMing CN"},
               {"宋体", "AR PL UMing CN"}};
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  for (const Case& c : cases) {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, c.face);
    pango_font_description_set_absolute_size(desc, 20 * PANGO_SCALE);
    PangoFont* font = pango_font_map_load_font(map, context, desc);
    ASSERT_NE(font, nullptr) << c.face;
    // Describes the font that was loaded, not the one requested, so the family shows where the
    // alias led.
    PangoFontDescription* got = pango_font_describe(font);
    EXPECT_STREQ(pango_font_description_get_family(got), c.family) << c.face;
    pango_font_description_free(got);
    g_object_unref(font);
    pango_font_description_free(desc);
  }
  g_object_unref(context);
}

// The default GUI font is the 宋体 alias at 12 pixels: its Latin letters are half a character
// wide (a Sans face's are wider), and wrapped lines follow each other at the character height.
TEST(FontTest, TheDefaultGuiFontIsSongTiAtTwelvePixelsWithLinesTwelveApart) {
  const platform::Font default_font;
  const Rect box{0, 0, 120, 100};
  EXPECT_EQ(text_extent(box, "abcdefghij", default_font, HAlign::Left, VAlign::Top, false).width,
            60);
  EXPECT_EQ(text_extent(box, "中文字体", default_font, HAlign::Left, VAlign::Top, false).width, 48);
  auto height_of_lines = [&](int lines) {
    std::string text;
    // No line breaks are inserted: ten characters of 12 pixels fill the 120 exactly, so a full
    // line must not wrap early.
    for (int i = 0; i < lines * 10; ++i) text += "测";  // ten to a line of 120 pixels
    return text_extent(box, text, default_font, HAlign::Left, VAlign::Top, true).height;
  };
  // Subtracting two heights cancels any extra the first or last line adds, leaving just the line
  // distance.
  EXPECT_EQ(height_of_lines(3) - height_of_lines(2), 12);
  // Ten steps in one go show rounding that would build up from line to line. Eleven lines are also
  // taller than the box, so the extent must not be cut to its height.
  EXPECT_EQ(height_of_lines(11) - height_of_lines(1), 10 * 12);
  // Set in a font of another height, the lines follow that height.
  const platform::Font kai{"楷体_GB2312", 24, 700, false, false};
  std::string two_lines = "中文字体测试";  // five to a line of 120 pixels at 24
  // Six characters wrap as 5 + 1, two lines; twelve wrap as 5 + 5 + 2, three lines. The difference
  // is one line of 24.
  EXPECT_EQ(text_extent(box, two_lines + two_lines, kai, HAlign::Left, VAlign::Top, true).height -
                text_extent(box, two_lines, kai, HAlign::Left, VAlign::Top, true).height,
            24);
}

// --- Decoders -------------------------------------------------------------------------------

void put16(std::vector<std::uint8_t>& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// A 2x2 32-bit icon image (BITMAPINFOHEADER, doubled height, XOR rows bottom-up, AND mask).
std::vector<std::uint8_t> icon_image(std::uint8_t blue) {
  std::vector<std::uint8_t> b;
  // The fields up to the six zero words add up to the 40 bytes announced here. Height is 4 for a
  // 2-row icon because it counts the colour rows and the mask rows together.
  put32(b, 40);
  put32(b, 2);
  put32(b, 4);
  put16(b, 1);
  put16(b, 32);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  // Bottom row: two opaque pixels; top row: transparent, then half-alpha.
  for (std::uint8_t a : {255, 255}) b.insert(b.end(), {blue, 0, 0, a});
  b.insert(b.end(), {blue, 0, 0, 0, blue, 0, 0, 128});
  for (int i = 0; i < 2; ++i) put32(b, 0);  // AND mask rows, padded to 4 bytes
  return b;
}

std::vector<std::uint8_t> ico_file(const std::vector<std::vector<std::uint8_t>>& images) {
  std::vector<std::uint8_t> f;
  put16(f, 0);
  put16(f, 1);
  put16(f, images.size());
  // Offsets count from the start of the file, past the 6-byte header and 16 bytes per directory
  // entry. Two 64-byte images therefore start at 38 and 102.
  std::size_t offset = 6 + 16 * images.size();
  for (const auto& img : images) {
    f.insert(f.end(), {2, 2, 0, 0});
    put16(f, 1);
    put16(f, 32);
    put32(f, img.size());
    put32(f, offset);
    offset += img.size();
  }
  for (const auto& img : images) f.insert(f.end(), img.begin(), img.end());
  return f;
}

TEST(ImageDecodeTest, IconEntriesDecodeWithAlphaByTheirPlace) {
  auto file = ico_file({icon_image(10), icon_image(200)});
  ASSERT_EQ(Image::icon_count(file), 2);
  auto second = Image::decode_icon(file, 1);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->width(), 2);
  ASSERT_EQ(second->height(), 2);
  const auto& p = second->rgba();
  // Output is RGBA from the top row down, so index 2 is the blue of the top-left pixel. It stays
  // 200 although that pixel's alpha is 0: colour is kept straight, not multiplied away.
  EXPECT_EQ(p[2], 200) << "blue of the entry asked for";
  EXPECT_EQ(p[3], 0) << "top-left transparent";
  EXPECT_EQ(p[7], 128);
  EXPECT_EQ(p[11], 255);
  EXPECT_EQ(Image::decode_icon(file, 0)->rgba()[2], 10);
  EXPECT_EQ(Image::decode_icon(file, 2), nullptr);
  EXPECT_EQ(Image::decode_icon(file, -1), nullptr);
}

TEST(ImageDecodeTest, DamagedIconFilesGiveNothing) {
  auto good = ico_file({icon_image(10)});
  auto truncated = good;
  truncated.resize(good.size() - 5);
  auto offset_past_end = good;
  // Byte 18 is the low byte of the first entry's offset. It goes from 22 to 255, beyond the
  // 86-byte file.
  offset_past_end[18] = 0xFF;
  auto size_overflow = good;
  // Bytes 14 to 17 hold the image size. 0xFFFFFFFF plus the offset 22 wraps to 21 in 32 bits, so a
  // bounds check must not rely on that sum.
  for (int i = 14; i < 18; ++i) size_overflow[i] = 0xFF;
  auto not_an_icon = good;
  not_an_icon[2] = 2;  // a cursor file
  auto garbage_image = good;
  // The image data starts at byte 22. The directory before it stays valid, which is why this case
  // still counts one icon while decoding it gives null.
  for (std::size_t i = 22; i < garbage_image.size(); ++i) garbage_image[i] = 0xA5;
  auto count_too_big = good;
  // Nine entries would need 6 + 9 * 16 = 150 bytes, more than the whole file.
  count_too_big[4] = 9;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int count;
  } cases[] = {{"empty", {}, 0},
               {"header only", {0, 0, 1, 0}, 0},
               {"truncated image", truncated, 0},
               {"offset past the end", offset_past_end, 0},
               {"size beyond the file", size_overflow, 0},
               {"cursor type", not_an_icon, 0},
               {"directory longer than the file", count_too_big, 0},
               {"garbage image data", garbage_image, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(Image::icon_count(c.bytes), c.count) << c.what;
    EXPECT_EQ(Image::decode_icon(c.bytes, 0), nullptr) << c.what;
  }
}

std::vector<std::uint8_t> bmp_2x1() {
  std::vector<std::uint8_t> b = {'B', 'M'};
  // File header, info header and one row: two 3-byte pixels make 6 bytes, padded to 8 because rows
  // end on a 4-byte boundary.
  put32(b, 14 + 40 + 8);
  put32(b, 0);
  put32(b, 14 + 40);
  put32(b, 40);
  put32(b, 2);
  put32(b, 1);
  put16(b, 1);
  put16(b, 24);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  b.insert(b.end(), {0, 0, 255, 255, 0, 0, 0, 0});  // red, blue (BGR), row padding
  return b;
}

TEST(ImageDecodeTest, BitmapsDecodeAndDamagedOnesGiveNothing) {
  auto image = Image::decode_bitmap(bmp_2x1());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->rgba(), (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
  auto truncated = bmp_2x1();
  // Cuts the file inside the 40-byte info header, which runs from byte 14 to 53.
  truncated.resize(30);
  auto huge = bmp_2x1();
  // The width's low three bytes become 0x7F7F7F, or 8355711 columns, with 8 bytes of pixel data
  // behind them.
  huge[18] = huge[19] = huge[20] = 0x7F;  // width far beyond the data
  for (const auto& bad :
       {truncated, huge, std::vector<std::uint8_t>{'B', 'M'}, std::vector<std::uint8_t>{}}) {
    EXPECT_EQ(Image::decode_bitmap(bad), nullptr);
  }
}

TEST(ImageDecodeTest, RgbRowsHonourTheStride) {
  std::vector<std::uint8_t> rows = {1, 2, 3, 9, 4, 5, 6, 9};  // 1x2 with a 4-byte stride
  auto image = Image::from_rgb(1, 2, rows, 4);
  ASSERT_NE(image, nullptr);
  // The fourth byte of each row is padding and is skipped; alpha is filled in as 255.
  EXPECT_EQ(image->rgba(), (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  // The third row would start at byte 8, just where the data ends.
  EXPECT_EQ(Image::from_rgb(1, 3, rows, 4), nullptr) << "rows beyond the data";
}

}  // namespace
