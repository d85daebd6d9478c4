// Painter on cairo: fills, row-exact vertical gradients, Pango text and RGBA images.
#include "gtk/painter_cairo.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "gtk/gobject_ptr.h"
#include "gtk/internal.h"

namespace platform::gtk {
namespace {

// The default GUI font of the Chinese system the templates were made on: 宋体 at 9 points, a
// character height of 12 pixels; the face name goes through the same alias as the templates'.
constexpr int kDefaultPixelHeight = 12;
constexpr const char* kDefaultFace = "宋体";

void set_source(cairo_t* cr, Colour c) {
  cairo_set_source_rgb(cr, red(c) / 255.0, green(c) / 255.0, blue(c) / 255.0);
}

// A caption laid out as it is drawn: the layout, and where its origin goes in box coordinates.
struct PlacedText {
  GObjectPtr<PangoLayout> layout;
  int x = 0;
  int y = 0;
};

PlacedText lay_out(cairo_t* cr, Rect box, std::string_view utf8, const Font& font, HAlign halign,
                   VAlign valign, bool wrap) {
  PlacedText placed;
  placed.layout = GObjectPtr<PangoLayout>::adopt(pango_cairo_create_layout(cr));
  PangoLayout* layout = placed.layout.get();
  FontDescriptionPtr desc(pango_font_description_new());
  pango_font_description_set_family(desc.get(),
                                    font.face.empty() ? kDefaultFace : font.face.c_str());
  int pixels = font.pixel_height > 0 ? font.pixel_height : kDefaultPixelHeight;
  pango_font_description_set_absolute_size(desc.get(), pixels * PANGO_SCALE);
  pango_font_description_set_weight(desc.get(), static_cast<PangoWeight>(font.weight));
  pango_font_description_set_style(desc.get(),
                                   font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc.get());
  if (font.underline) {
    AttrListPtr attrs(pango_attr_list_new());
    pango_attr_list_insert(attrs.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs.get());
  }
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  PangoAlignment alignment = halign == HAlign::Left     ? PANGO_ALIGN_LEFT
                             : halign == HAlign::Centre ? PANGO_ALIGN_CENTER
                                                        : PANGO_ALIGN_RIGHT;
  if (wrap) {
    pango_layout_set_width(layout, box.width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, alignment);
    // Lines follow each other at the character height: the Chinese faces the templates name
    // have no leading of their own, where the AR PL fonts that stand in for them carry some (13
    // pixels a line at 12), which would push a paragraph past its rectangle.
    PangoRectangle line;
    pango_layout_line_get_pixel_extents(pango_layout_get_line_readonly(layout, 0), nullptr, &line);
    if (line.height > pixels)
      pango_layout_set_spacing(layout, (pixels - line.height) * PANGO_SCALE);
    placed.x = box.x;
    placed.y = box.y;
    return placed;
  }
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  int x = box.x;
  if (halign == HAlign::Centre) x = box.x + (box.width - logical.width) / 2;
  if (halign == HAlign::Right) x = box.x + box.width - logical.width;
  int y = box.y;
  if (valign == VAlign::Centre) y = box.y + (box.height - logical.height) / 2;
  if (valign == VAlign::Bottom) y = box.y + box.height - logical.height;
  placed.x = x - logical.x;
  placed.y = y - logical.y;
  return placed;
}

}  // namespace

// With 3 stops over 5 rows, row 1 gives t = 1 * 2 / 4 = 0.5, halfway between the first two stops;
// a channel going from 0 to 255 becomes 127.5, rounded to 128.
Colour gradient_row_colour(std::span<const Colour> stops, int row, int rows) {
  if (stops.empty()) return 0;
  // A single row also returns here, which keeps rows - 1 below from being a zero divisor.
  if (stops.size() == 1 || rows <= 1) return stops.front();
  // Position of the row along the stops, 0 .. stops - 1.
  double t = static_cast<double>(row) * static_cast<double>(stops.size() - 1) / (rows - 1);
  auto segment = static_cast<std::size_t>(std::floor(t));
  // The last row lands exactly on the last stop, which has no successor to mix with.
  if (segment >= stops.size() - 1) return stops.back();
  double f = t - static_cast<double>(segment);
  Colour a = stops[segment];
  Colour b = stops[segment + 1];
  auto mix = [f](unsigned x, unsigned y) {
    // The subtraction is done in double, since a falling channel would wrap around in unsigned
    // arithmetic.
    return static_cast<unsigned>(std::lround(x + (static_cast<double>(y) - x) * f));
  };
  return rgb(mix(red(a), red(b)), mix(green(a), green(b)), mix(blue(a), blue(b)));
}

void CairoPainter::fill(Rect r, Colour c) {
  if (r.width <= 0 || r.height <= 0) return;
  // Save and restore keep the colour set here from leaking into the caller's context.
  cairo_save(cr_);
  set_source(cr_, c);
  cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void CairoPainter::fill_vertical_gradient(Rect r, std::span<const Colour> stops) {
  // Fewer than two stops draw nothing, although gradient_row_colour would answer for one.
  if (r.width <= 0 || r.height <= 0 || stops.size() < 2) return;
  // Row by row, so that every row has exactly its interpolated colour.
  cairo_save(cr_);
  for (int y = 0; y < r.height; ++y) {
    set_source(cr_, gradient_row_colour(stops, y, r.height));
    cairo_rectangle(cr_, r.x, r.y + y, r.width, 1);
    cairo_fill(cr_);
  }
  cairo_restore(cr_);
}

void CairoPainter::text(Rect box, std::string_view utf8, const Font& font, Colour colour,
                        HAlign halign, VAlign valign, bool wrap) {
  if (box.width <= 0 || box.height <= 0 || utf8.empty()) return;
  cairo_save(cr_);
  cairo_rectangle(cr_, box.x, box.y, box.width, box.height);
  cairo_clip(cr_);
  PlacedText placed = lay_out(cr_, box, utf8, font, halign, valign, wrap);
  set_source(cr_, colour);
  cairo_move_to(cr_, placed.x, placed.y);
  pango_cairo_show_layout(cr_, placed.layout.get());
  cairo_restore(cr_);
}

void CairoPainter::image(const Image& img, Rect dest, Scaling scaling) {
  int w = img.width();
  int h = img.height();
  if (w <= 0 || h <= 0 || dest.width <= 0 || dest.height <= 0) return;
  if (img.rgba().size() < static_cast<std::size_t>(w) * h * 4) return;
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  // On failure cairo returns a surface in an error state rather than null, so the status has to be
  // asked.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  int stride = cairo_image_surface_get_stride(surface.get());
  const std::uint8_t* src = img.rgba().data();
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < w; ++x, src += 4) {
      // cairo wants premultiplied native-endian ARGB.
      unsigned a = src[3];
      // Adding 127 rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      auto pre = [a](unsigned v) { return (v * a + 127) / 255; };
      row[x] = (a << 24) | (pre(src[0]) << 16) | (pre(src[1]) << 8) | pre(src[2]);
    }
  }
  // Cairo must be told that the pixels were written behind its back before it uses the surface.
  cairo_surface_mark_dirty(surface.get());
  cairo_save(cr_);
  cairo_rectangle(cr_, dest.x, dest.y, dest.width, dest.height);
  // The paint below covers everything inside the clip, and padding extends the image without end,
  // so this clip alone bounds it to dest.
  cairo_clip(cr_);
  // Moved before scaling, so that the offset stays in the caller's units.
  cairo_translate(cr_, dest.x, dest.y);
  cairo_scale(cr_, static_cast<double>(dest.width) / w, static_cast<double>(dest.height) / h);
  cairo_set_source_surface(cr_, surface.get(), 0, 0);
  // The pattern is borrowed from the context and must not be destroyed here.
  cairo_pattern_t* pattern = cairo_get_source(cr_);
  // Pad, so that smooth scaling does not fade the edges into transparency.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern,
                           scaling == Scaling::Smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

}  // namespace platform::gtk

namespace platform {

Rect text_extent(Rect box, std::string_view utf8, const Font& font, HAlign halign, VAlign valign,
                 bool wrap) {
  if (box.width <= 0 || box.height <= 0 || utf8.empty()) return {};
  gtk::install_font_aliases();
  gtk::SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  gtk::CairoPtr cr(cairo_create(surface.get()));
  gtk::PlacedText placed = gtk::lay_out(cr.get(), box, utf8, font, halign, valign, wrap);
  PangoRectangle ink;
  PangoRectangle logical;
  pango_layout_get_pixel_extents(placed.layout.get(), &ink, &logical);
  const int left = std::min(ink.x, logical.x);
  const int top = std::min(ink.y, logical.y);
  const int right = std::max(ink.x + ink.width, logical.x + logical.width);
  const int bottom = std::max(ink.y + ink.height, logical.y + logical.height);
  return {placed.x + left, placed.y + top, right - left, bottom - top};
}

}  // namespace platform
