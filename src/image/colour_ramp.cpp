// Black -> blue -> green -> red ramp over [0, 1], as bytes red, green, blue.

#include <cmath>

#include "graph_korvish.h"

namespace {
int ramp_index(float value) {
  if (std::isnan(value)) return 0;  // documented: NaN is black
  float p = value * 767.0f;  // the product is rounded to single precision first
  if (p <= 0.0f) return 0;
  if (p >= 767.0f) return 767;
  return static_cast<int>(p);
}
}  // namespace

extern "C" void setRGB(unsigned char* rgb, float value) {
  if (!rgb) return;
  int index = ramp_index(value);
  auto low = static_cast<unsigned char>(index % 256);
  auto high = static_cast<unsigned char>(255 - low);
  switch (index / 256) {
    case 0: rgb[0] = 0; rgb[1] = 0; rgb[2] = low; break;
    case 1: rgb[0] = 0; rgb[1] = low; rgb[2] = high; break;
    default: rgb[0] = low; rgb[1] = high; rgb[2] = 0; break;
  }
}
