#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "graph_korvish.h"

namespace {

using Rgb = std::array<int, 3>;

Rgb ramp(float v) {
  unsigned char out[4] = {9, 9, 9, 0xAB};
  setRGB(out, v);
  EXPECT_EQ(out[3], 0xAB) << "wrote past three bytes";
  return {out[0], out[1], out[2]};
}

struct Case {
  float value;
  Rgb rgb;
};

TEST(SetRgb, FollowsTheRamp) {
  const std::vector<Case> cases = {
      {0.0f, {0, 0, 0}},        {0.25f, {0, 0, 191}},      {0.5f, {0, 127, 128}},
      {0.75f, {63, 192, 0}},    {1.0f, {255, 0, 0}},       {-0.1f, {0, 0, 0}},
      {-1e30f, {0, 0, 0}},      {1.5f, {255, 0, 0}},       {1e9f, {255, 0, 0}},
      {255.5f / 767, {0, 0, 255}}, {257.5f / 767, {0, 1, 254}},
      {std::numeric_limits<float>::infinity(), {255, 0, 0}},
      {-std::numeric_limits<float>::infinity(), {0, 0, 0}},
      {std::numeric_limits<float>::quiet_NaN(), {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(ramp(c.value), c.rgb) << c.value;
}

TEST(SetRgb, RoundsTheProductToSinglePrecision) {
  // Nearest floats to k/767: in exact arithmetic some products fall just
  // below k, but rounded to float they reach it (or just miss it).
  EXPECT_EQ(ramp(1.0f / 767.0f), (Rgb{0, 0, 1}));
  EXPECT_EQ(ramp(383.0f / 767.0f), (Rgb{0, 127, 128}));
  EXPECT_EQ(ramp(511.0f / 767.0f), (Rgb{0, 254, 1}));
}

TEST(SetRgb, HasNoJumps) {
  // Neighbouring ramp indices differ by one step in at most two channels.
  Rgb prev = ramp(0.0f);
  for (int i = 1; i <= 767; ++i) {
    Rgb cur = ramp((static_cast<float>(i) + 0.5f) / 767.0f);
    int diff = 0;
    for (int c = 0; c < 3; ++c) diff += std::abs(cur[c] - prev[c]);
    EXPECT_LE(diff, 2) << i;
    prev = cur;
  }
}

}  // namespace
