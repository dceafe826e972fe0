#pragma once
// 8-bit truecolour PNG output through libpng, one row at a time.

#include <cstdint>
#include <functional>
#include <string>

namespace gk::cli {

// fill(y, row) puts the width * 3 bytes (red, green, blue) of row y into row.
// A Failure naming the file on any error; no partial file is left.
void write_png_rgb(const std::string& path, std::uint32_t width, std::uint32_t height,
                   const std::function<void(std::uint32_t y, unsigned char* row)>& fill);

}  // namespace gk::cli
