#include "pictures/png_file.h"

#include <exception>

#include "frame/cli.h"
#include "image/png_encode.h"
#include "frame/tool_output.h"

namespace gk::cli {

void write_png_rgb(const std::string& path, std::uint32_t width, std::uint32_t height,
                   const std::function<void(std::uint32_t, unsigned char*)>& fill) {
  ToolOutput out(path);
  // No exception may cross the encoder's C frames: what the output or the
  // picture throws is kept and thrown again, as it was (a reader that has
  // gone stays that), once the encoder has returned.
  std::exception_ptr failure;
  const image::PngImage picture{width, height, true, [&](std::uint32_t y, unsigned char* row) {
                                  try {
                                    if (!failure) fill(y, row);
                                  } catch (...) {
                                    failure = std::current_exception();
                                  }
                                }};
  std::string error;
  const bool encoded = image::encode_png(
      picture,
      [&](const unsigned char* bytes, std::size_t size) {
        try {
          out.write(bytes, size);
          return !failure;
        } catch (...) {
          failure = std::current_exception();
          return false;
        }
      },
      &error);
  if (failure) std::rethrow_exception(failure);
  if (!encoded) throw Failure(out.name() + ": " + error);
  out.commit();
}

}  // namespace gk::cli
