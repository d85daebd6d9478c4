// Image: from RGB rows, BMP through gdk-pixbuf, ICO entries found by our own directory parser
// and decoded by gdk-pixbuf's ICO loader.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "gtk/gobject_ptr.h"
#include "platform/painter.h"

namespace platform {
namespace {

constexpr std::size_t kIcoHeader = 6;
constexpr std::size_t kIcoEntry = 16;

// Little-endian, low byte first: the bytes 36 01 give 0x0136, or 310. Neither reader checks the
// range, so callers must have compared the length first.
unsigned read16(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8);
}
// The top byte is widened to unsigned before its shift, because 0x80 or more moved up by 24 bits
// would not fit a signed int.
std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void write16(std::vector<std::uint8_t>& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void write32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// Copies the pixels into tightly packed RGBA and takes no reference, so the pixbuf stays its
// owner's. Null and anything other than 8-bit RGB give null.
std::shared_ptr<Image> from_pixbuf(GdkPixbuf* pixbuf) {
  if (pixbuf == nullptr || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return nullptr;
  }
  int w = gdk_pixbuf_get_width(pixbuf);
  int h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    // Rows are found by the rowstride, since gdk-pixbuf may pad them; the output has exactly w * 4
    // bytes per row.
    const guchar* src = pixels + static_cast<std::size_t>(y) * stride;
    std::uint8_t* dst = rgba.data() + static_cast<std::size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x, src += channels, dst += 4) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = alpha ? src[3] : 0xFF;
    }
  }
  return std::make_shared<Image>(w, h, std::move(rgba));
}

std::shared_ptr<Image> load_with(const char* type, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  GError* raw = nullptr;
  auto loader =
      gtk::GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type(type, &raw));
  // Holds the error of a failed creation, so the early return below frees it.
  gtk::ErrorPtr error(raw);
  if (!loader) return nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw);
  error.reset(raw);
  // ErrorPtr owns the write error now. Left set, the pointer would be given to the second reset
  // too and freed twice.
  raw = nullptr;
  // Close in every case: the loader complains when finalised unclosed.
  ok = gdk_pixbuf_loader_close(loader.get(), ok ? &raw : nullptr) && ok;
  error.reset(raw);
  if (!ok) return nullptr;
  // The pixbuf belongs to the loader, so its pixels are copied before the loader is released on
  // return.
  return from_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// gdk-pixbuf's BMP loader fills what a truncated file lacks and calls it done, so check that the
// uncompressed pixel rows the headers promise are in the file.
bool bitmap_fits(std::span<const std::uint8_t> file) {
  constexpr std::size_t kFileHeader = 14;
  constexpr std::size_t kInfoHeader = 40;
  // With 54 bytes present, the fixed-offset header reads below stay inside the file.
  if (file.size() < kFileHeader + kInfoHeader || file[0] != 'B' || file[1] != 'M') return false;
  if (read32(file, kFileHeader) < kInfoHeader) return false;
  // Width and height are signed: a negative height marks a bitmap stored top row first and is
  // accepted, a negative width is not.
  auto width = static_cast<std::int32_t>(read32(file, 18));
  auto height = static_cast<std::int32_t>(read32(file, 22));
  unsigned bits = read16(file, 28);
  std::uint32_t compression = read32(file, 30);
  std::uint64_t offset = read32(file, 10);
  if (width <= 0 || height == 0 || bits == 0) return false;
  constexpr std::uint32_t kUncompressed = 0;
  constexpr std::uint32_t kBitFields = 3;
  if (compression != kUncompressed && compression != kBitFields) return true;  // RLE: the loader
  // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // words, so 12 bytes.
  std::uint64_t row = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  // Widened before the negation, because the lowest 32-bit value has no positive 32-bit
  // counterpart.
  std::uint64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
  return offset + row * rows <= file.size();
}

// A byte range counted from the start of the ICO file.
struct IcoEntry {
  std::size_t offset;
  std::size_t size;
};

// The directory of an ICO file, every entry checked against the file's length.
std::vector<IcoEntry> ico_directory(std::span<const std::uint8_t> file) {
  if (file.size() < kIcoHeader) return {};
  // The second field must be 1, for icons; cursor files carry 2 there and are refused.
  if (read16(file, 0) != 0 || read16(file, 2) != 1) return {};
  std::size_t count = read16(file, 4);
  if (count == 0 || file.size() < kIcoHeader + count * kIcoEntry) return {};
  std::vector<IcoEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = kIcoHeader + i * kIcoEntry;
    std::size_t size = read32(file, at + 8);
    std::size_t offset = read32(file, at + 12);
    // Compares with the remaining length, so no sum can wrap: in a 100-byte file, offset 62 leaves
    // 38 bytes and size 40 fails. One bad entry empties the whole directory, which keeps indexes
    // equal to positions in the file.
    if (size == 0 || offset > file.size() || size > file.size() - offset) return {};
    entries.push_back({offset, size});
  }
  return entries;
}

}  // namespace

// Takes the buffer without comparing its size to the dimensions; CairoPainter::image makes that
// check before reading.
Image::Image(int width, int height, std::vector<std::uint8_t> rgba)
    : width_(width), height_(height), rgba_(std::move(rgba)) {}

std::shared_ptr<Image> Image::from_rgb(int width, int height, std::span<const std::uint8_t> rows,
                                       int stride) {
  if (width <= 0 || height <= 0 || stride < width * 3) return nullptr;
  // The last row may lack its padding: 3 x 2 pixels with stride 12 need 12 + 9 = 21 bytes, not 24.
  if (rows.size() < static_cast<std::size_t>(stride) * (height - 1) + width * 3) return nullptr;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = rows.data() + static_cast<std::size_t>(y) * stride;
    std::uint8_t* dst = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, src += 3, dst += 4) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = 0xFF;
    }
  }
  return std::make_shared<Image>(width, height, std::move(rgba));
}

std::shared_ptr<Image> Image::decode_bitmap(std::span<const std::uint8_t> file) {
  if (!bitmap_fits(file)) return nullptr;
  return load_with("bmp", file);
}

// Zero stands both for a file that is no icon and for one whose directory was rejected.
int Image::icon_count(std::span<const std::uint8_t> file) {
  return static_cast<int>(ico_directory(file).size());
}

std::shared_ptr<Image> Image::decode_icon(std::span<const std::uint8_t> file, int index) {
  auto entries = ico_directory(file);
  // A rejected directory has no entries, so every index fails here.
  if (index < 0 || static_cast<std::size_t>(index) >= entries.size()) return nullptr;
  const IcoEntry& e = entries[index];
  // The entry alone as a one-image ICO file, so that the loader decodes just that image.
  std::vector<std::uint8_t> single;
  single.reserve(kIcoHeader + kIcoEntry + e.size);
  write16(single, 0);
  write16(single, 1);
  // The three words are the reserved zero, the icon type and an image count of one.
  write16(single, 1);
  std::size_t entry_at = kIcoHeader + static_cast<std::size_t>(index) * kIcoEntry;
  // The first 8 bytes of the entry describe the image and stay as they are; the size and offset
  // after them are written anew.
  single.insert(single.end(), file.begin() + entry_at, file.begin() + entry_at + 8);
  write32(single, static_cast<std::uint32_t>(e.size));
  // The image data now follows the single entry directly, at 6 + 16 = 22, wherever it lay in the
  // original file.
  write32(single, static_cast<std::uint32_t>(kIcoHeader + kIcoEntry));
  single.insert(single.end(), file.begin() + e.offset, file.begin() + e.offset + e.size);
  return load_with("ico", single);
}

}  // namespace platform
