#include "image/png_encode.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <memory>

// libpng reports errors by longjmp out of its own calls. The frames it jumps
// across (encode_rows and the callbacks) hold no object with a destructor,
// and nothing modified after setjmp is read after the jump.

namespace gk::image {
namespace {

struct Context {
  const PngSink* sink;
  std::string error;
  bool out_of_memory = false;  // an allocation of libpng's or zlib's failed
};

// libpng's (and, through it, zlib's) allocations, watched so that a failure
// is known as a shortage of memory whatever message libpng makes of it.
png_voidp on_malloc(png_structp png, png_alloc_size_t size) {
  void* p = std::malloc(size);
  if (!p) static_cast<Context*>(png_get_mem_ptr(png))->out_of_memory = true;
  return p;
}

void on_free(png_structp, png_voidp p) { std::free(p); }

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
  // The raster job promises rasters up to 2 GiB, whatever their shape.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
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

bool encode_png(const PngImage& image, const PngSink& sink, std::string* error, int* error_code) {
  Context context{&sink, {}};
  const std::size_t row_bytes = std::size_t{image.width} * (image.rgb ? 3 : 1);
  std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[row_bytes ? row_bytes : 1]);
  png_structp png = row ? png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning,
                                                    &context, on_malloc, on_free)
                        : nullptr;
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool ok = info && encode_rows(png, info, &context, image, row.get());
  // No structure at all: only an allocation can have failed.
  const bool out_of_memory = !ok && (!info || context.out_of_memory);
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok && error) *error = out_of_memory ? "out of memory" : context.error;
  if (error_code) *error_code = out_of_memory ? ENOMEM : 0;
  return ok;
}

}  // namespace gk::image
