#pragma once
// PNG encoding of a raw 8-bit raster through libpng.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace gk::image {

struct RasterImage {
  const unsigned char* pixels;  // rows one after another, top row first
  std::uint32_t width;          // pixels in one row
  std::uint32_t height;         // rows
  bool rgb;                     // 3 bytes a pixel (red, green, blue), else 1 grey byte
};

// Writes image to out as a PNG with bit depth 8, colour type 2 (rgb) or 0
// (grey), no interlace and the encoder's defaults for everything else. Each
// row is copied into row (width * 3 or width bytes) before it is written.
// False on any encoder error (including a write error); out then holds a
// partial stream, which the caller must discard. Never aborts the process.
bool write_png(std::FILE* out, const RasterImage& image, unsigned char* row);

}  // namespace gk::image
