// Drawing of units: the runtime paints through this interface, never through a toolkit.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"

namespace platform {

struct Font {
  std::string face;      // empty: the system's default GUI font
  int pixel_height = 0;  // character height in pixels; 0 with an empty face
  int weight = 400;
  bool italic = false;
  bool underline = false;
};

enum class HAlign { Left, Centre, Right };
enum class VAlign { Top, Centre, Bottom };

// A decoded picture: straight (not premultiplied) RGBA rows, 4 bytes a pixel, top row first.
class Image {
 public:
  Image(int width, int height, std::vector<std::uint8_t> rgba);
  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }

  // From 24-bit RGB rows, top row first, `stride` bytes a row.
  static std::shared_ptr<Image> from_rgb(int width, int height, std::span<const std::uint8_t> rows,
                                         int stride);
  // A Windows bitmap file (BMP), decoded by the toolkit's image loader; null when damaged.
  static std::shared_ptr<Image> decode_bitmap(std::span<const std::uint8_t> file);
  // One image of an ICO file by its place in the icon directory; null when absent or damaged.
  static std::shared_ptr<Image> decode_icon(std::span<const std::uint8_t> file, int index);
  // Number of images in an ICO file's directory; 0 when it is no icon file.
  static int icon_count(std::span<const std::uint8_t> file);

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> rgba_;
};

enum class Scaling { Smooth, Nearest };

// Coordinates are the unit's client coordinates; drawing is clipped to the unit.
class Painter {
 public:
  virtual ~Painter() = default;
  virtual void fill(Rect r, Colour c) = 0;
  // Vertical gradient through `stops`, evenly spread from the top row to the bottom row of r,
  // interpolated channel by channel. Needs at least two stops.
  virtual void fill_vertical_gradient(Rect r, std::span<const Colour> stops) = 0;
  // Text with a transparent background, no "&" processing. With `wrap` the lines start at the
  // top of `box` and break to its width (Chinese text between any two characters, other text at
  // blanks); without it the text is one line placed by `valign`.
  virtual void text(Rect box, std::string_view utf8, const Font& font, Colour colour, HAlign halign,
                    VAlign valign, bool wrap) = 0;
  // The image drawn into dest (scaled when dest differs from its size), with its alpha.
  virtual void image(const Image& img, Rect dest, Scaling scaling) = 0;
  // Bits per pixel of the display painted on (the about picture chooses its stretch by it).
  virtual int display_depth() const = 0;
};

// The rectangle that Painter::text with these arguments covers before it clips to `box`, in
// box's coordinates: the glyphs' ink together with the lines' advance and height. Empty when
// nothing would be drawn.
Rect text_extent(Rect box, std::string_view utf8, const Font& font, HAlign halign, VAlign valign,
                 bool wrap);

}  // namespace platform
