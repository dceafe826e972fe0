#include "image/png_encode.h"

#include <png.h>

#include <csetjmp>
#include <memory>

// libpng reports errors by longjmp out of its own calls. The frames it jumps
// across (encode_rows and the callbacks) hold no object with a destructor,
// and nothing modified after setjmp is read after the jump.

namespace gk::image {
namespace {

struct Context {
  const PngSink* sink;
  std::string error;
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<Context*>(png_get_error_ptr(png));
  if (context->error.empty()) context->error = message;
  png_longjmp(png, 1);
}

// An encoder warning is not a failure.
void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t size) {
  auto* context = static_cast<Context*>(png_get_io_ptr(png));
  if (!(*context->sink)(data, size)) png_error(png, "write failed");
}

void on_flush(png_structp) {}

bool encode_rows(png_structp png, png_infop info, Context* context, const PngImage& image, unsigned char* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, context, on_write, on_flush);
  png_set_IHDR(png, info, image.width, image.height, 8, image.rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    image.fill(y, row);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool encode_png(const PngImage& image, const PngSink& sink, std::string* error) {
  Context context{&sink, {}};
  const std::size_t row_bytes = std::size_t{image.width} * (image.rgb ? 3 : 1);
  std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[row_bytes ? row_bytes : 1]);
  png_structp png =
      row ? png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning) : nullptr;
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool ok = info && encode_rows(png, info, &context, image, row.get());
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok && error) *error = context.error.empty() ? "out of memory" : context.error;
  return ok;
}

}  // namespace gk::image
