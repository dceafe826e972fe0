#include "png_file.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli.h"
#include "common/unique_fd.h"

namespace gk::cli {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWrite() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

struct ErrorText {
  char text[200] = "";
};

void on_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<ErrorText*>(png_get_error_ptr(png));
  std::snprintf(error->text, sizeof error->text, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp back into this frame, so only plain data
// lives here; the owners of the file and the structures sit in the caller.
bool encode(png_structp png, png_infop info, std::FILE* file, std::uint32_t width,
            std::uint32_t height, unsigned char* row,
            const std::function<void(std::uint32_t, unsigned char*)>& fill) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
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
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw Failure(system_error_text(path));
  std::string error;
  {
    ErrorText png_error;
    PngWrite write;
    write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &png_error, on_error, on_warning);
    if (write.png) write.info = png_create_info_struct(write.png);
    std::vector<unsigned char> row(std::size_t{width} * 3);
    if (!write.info)
      error = path + ": out of memory";
    else if (!encode(write.png, write.info, file.get(), width, height, row.data(), fill))
      error = path + ": " + png_error.text;
  }
  if (error.empty() && std::fflush(file.get()) != 0) error = system_error_text(path);
  if (error.empty() && std::fclose(file.release()) != 0) error = system_error_text(path);
  if (error.empty()) return;
  file.reset();
  ::unlink(path.c_str());
  throw Failure(error);
}

}  // namespace gk::cli
