#pragma once
// The one PNG encoder (libpng), for the raster job and the tool's pictures:
// 8-bit truecolour or greyscale, written one row at a time, the bytes handed
// to the caller's sink.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace gk::image {

struct PngImage {
  std::uint32_t width;   // pixels in one row
  std::uint32_t height;  // rows
  bool rgb;              // 3 bytes a pixel (red, green, blue), else 1 grey byte
  // Puts the bytes of row y (width * 3 or width) into row, top row first.
  std::function<void(std::uint32_t y, unsigned char* row)> fill;
};

// Takes the next bytes of the PNG stream; false when they cannot be kept,
// which ends the encoding. Neither it nor fill may throw: libpng's frames
// lie between them and the caller.
using PngSink = std::function<bool(const unsigned char* bytes, std::size_t size)>;

// Encodes image with bit depth 8, colour type 2 (rgb) or 0 (grey), no
// interlace and the encoder's defaults for everything else. Any width and
// height up to 2^31 - 1 are taken (libpng's own default stops at 1,000,000
// a side). False on any encoder error or a sink that refused; error then
// says why (the sink's refusal as "write failed"), and error_code is ENOMEM
// when memory ran out, else 0. Never aborts the process.
bool encode_png(const PngImage& image, const PngSink& sink, std::string* error = nullptr,
                int* error_code = nullptr);

}  // namespace gk::image
