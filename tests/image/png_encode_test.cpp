#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "image/png_encode.h"

namespace {

// A sink that takes the first `room` bytes and refuses the rest, as a full
// output would: the encoder gives up with the sink's refusal, which is no
// shortage of memory.
TEST(PngEncoder, ASinkThatRefusesEndsTheEncodingAsAWriteFailure) {
  for (std::size_t room : {std::size_t{0}, std::size_t{8}, std::size_t{40}, std::size_t{4096}}) {
    SCOPED_TRACE(room);
    std::string kept;
    const gk::image::PngImage image{1200, 1100, true, [](std::uint32_t y, unsigned char* row) {
                                      for (std::uint32_t x = 0; x < 1200 * 3; ++x)
                                        row[x] = static_cast<unsigned char>((x * 7 + y * 13) ^ (x >> 3));
                                    }};
    std::string error = "unset";
    int code = -1;
    const bool ok = gk::image::encode_png(
        image,
        [&](const unsigned char* bytes, std::size_t size) {
          if (kept.size() + size > room) return false;
          kept.append(reinterpret_cast<const char*>(bytes), size);
          return true;
        },
        &error, &code);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "write failed");
    EXPECT_EQ(code, 0);
    EXPECT_LE(kept.size(), room);
  }
}

}  // namespace
