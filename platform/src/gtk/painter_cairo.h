// The Painter on a cairo context, with Pango for text.
#pragma once

#include <cairo.h>

#include "platform/painter.h"

namespace platform::gtk {

class CairoPainter final : public Painter {
 public:
  // Draws on cr as it is (the caller translates and clips to the unit).
  CairoPainter(cairo_t* cr, int depth) : cr_(cr), depth_(depth) {}
  void fill(Rect r, Colour c) override;
  void fill_vertical_gradient(Rect r, std::span<const Colour> stops) override;
  void text(Rect box, std::string_view utf8, const Font& font, Colour colour, HAlign halign,
            VAlign valign, bool wrap) override;
  void image(const Image& img, Rect dest, Scaling scaling) override;
  int display_depth() const override { return depth_; }

 private:
  cairo_t* cr_;
  int depth_;
};

// The colour one row of a vertical gradient of `rows` rows has: stops spread evenly from row 0
// to row rows - 1, channels interpolated separately and rounded.
Colour gradient_row_colour(std::span<const Colour> stops, int row, int rows);

}  // namespace platform::gtk
