#include "png_file.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <vector>

#include "cli.h"
#include "tool_output.h"

namespace gk::cli {

namespace {

struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWrite() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// What the callbacks hand back to the frame that called libpng.
struct Sink {
  ToolOutput* out;
  std::string error;  // set by a failed write or by libpng
};

void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  if (sink->error.empty()) sink->error = sink->out->name() + ": " + message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// No exception may cross libpng's C frames: a failed write is kept and
// reported through png_error, which jumps back to encode().
void on_write(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  try {
    sink->out->write(data, size);
  } catch (const std::exception& e) {
    sink->error = e.what();
    png_error(png, "write failed");
  }
}

void on_flush(png_structp) {}

// libpng reports errors by longjmp back into this frame, so only plain data
// lives here; the owners of the output and the structures sit in the caller.
bool encode(png_structp png, png_infop info, Sink* sink, std::uint32_t width, std::uint32_t height,
            unsigned char* row, const std::function<void(std::uint32_t, unsigned char*)>& fill) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, sink, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    fill(y, row);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

void write_png_rgb(const std::string& path, std::uint32_t width, std::uint32_t height,
                   const std::function<void(std::uint32_t, unsigned char*)>& fill) {
  ToolOutput out(path);
  Sink sink{&out, {}};
  {
    PngWrite write;
    write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
    if (write.png) write.info = png_create_info_struct(write.png);
    std::vector<unsigned char> row(std::size_t{width} * 3);
    if (!write.info) throw Failure(out.name() + ": out of memory");
    if (!encode(write.png, write.info, &sink, width, height, row.data(), fill))
      throw Failure(sink.error.empty() ? out.name() + ": the PNG could not be encoded" : sink.error);
  }
  out.commit();
}

}  // namespace gk::cli
