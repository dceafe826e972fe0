#pragma once
// Decodes a PNG file back for the checks, with libpng's simplified reader.

#include <png.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace gk::testing {

struct Rgb8Image {
  bool ok = false;
  bool stored_as_rgb8 = false;  // the file itself is 8-bit truecolour, no alpha
  std::uint32_t width = 0, height = 0;
  std::vector<unsigned char> pixels;

  std::array<int, 3> at(std::uint32_t x, std::uint32_t y) const {
    const unsigned char* p = pixels.data() + (std::size_t{y} * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

inline Rgb8Image read_png(const std::string& path) {
  Rgb8Image out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  out.stored_as_rgb8 = image.format == PNG_FORMAT_RGB;
  image.format = PNG_FORMAT_RGB;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  out.ok = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return out;
}

}  // namespace gk::testing
