/*
 * Decodes a JPEG held in memory with libjpeg into packed RGB rows and wraps them in an image.
 * decode_jpeg owns the row buffer and hands it to decode_rows, which runs the whole libjpeg
 * sequence. A fatal libjpeg error jumps back into decode_rows, which releases the decoder and
 * reports failure, and the caller gets null.
 */
#include "jpeg_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace runtime {
namespace {

struct ErrorManager {
  // Must stay the first member: libjpeg hands back a pointer to it, which on_error casts to the
  // whole struct to reach the jump buffer.
  jpeg_error_mgr base;
  std::jmp_buf escape;
};

[[noreturn]] void on_error(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->escape, 1);
}
void on_message(j_common_ptr) {}  // warnings of damaged data are not the user's concern

// No object with a destructor lives in this frame: libjpeg leaves it through longjmp.
bool decode_rows(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& rows, int& width,
                 int& height) {
  jpeg_decompress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  // Set after jpeg_std_error, which fills in the default callbacks; the default error_exit would
  // end the process.
  errors.base.error_exit = on_error;
  errors.base.output_message = on_message;
  if (setjmp(errors.escape)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  width = static_cast<int>(info.output_width);
  height = static_cast<int>(info.output_height);
  // Rows carry no padding, so a row of 5 pixels takes 15 bytes; decode_jpeg passes on the same
  // stride.
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  rows.resize(stride * static_cast<std::size_t>(height));
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rows.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

std::shared_ptr<platform::Image> decode_jpeg(std::span<const std::uint8_t> data) {
  if (data.empty()) return nullptr;
  std::vector<std::uint8_t> rows;
  int width = 0;
  int height = 0;
  if (!decode_rows(data, rows, width, height) || width <= 0 || height <= 0) return nullptr;
  return platform::Image::from_rgb(width, height, rows, width * 3);
}

}  // namespace runtime
