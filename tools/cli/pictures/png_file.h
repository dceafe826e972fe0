#pragma once
// 8-bit truecolour PNG output through libpng, one row at a time.

#include <cstdint>
#include <functional>
#include <string>

namespace gk::cli {

// fill(y, row) puts the width * 3 bytes (red, green, blue) of row y into row.
// path "-" is standard output. The file is written through the output
// policy (beside its path, renamed into place when complete): on any error a
// Failure naming the output, and an earlier file of that name stays as it was.
void write_png_rgb(const std::string& path, std::uint32_t width, std::uint32_t height,
                   const std::function<void(std::uint32_t y, unsigned char* row)>& fill);

}  // namespace gk::cli
