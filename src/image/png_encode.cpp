#include "image/png_encode.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

// libpng reports errors by longjmp out of its own calls. The frames it jumps
// across (write_stream and the error function) hold no object with a
// destructor, and nothing modified after setjmp is read after the jump.

namespace gk::image {
namespace {

[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The job reports nothing per document; an encoder warning is not a failure.
void on_warning(png_structp, png_const_charp) {}

bool write_stream(png_structp png, png_infop info, std::FILE* out, const RasterImage& image,
                  unsigned char* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, out);
  png_set_IHDR(png, info, image.width, image.height, 8,
               image.rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t row_bytes = std::size_t{image.width} * (image.rgb ? 3 : 1);
  const unsigned char* src = image.pixels;
  for (std::uint32_t r = 0; r < image.height; ++r, src += row_bytes) {
    std::memcpy(row, src, row_bytes);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool write_png(std::FILE* out, const RasterImage& image, unsigned char* row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  bool ok = info && write_stream(png, info, out, image, row);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return ok;
}

}  // namespace gk::image
