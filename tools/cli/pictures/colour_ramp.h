#pragma once
// Colour ramps for heat maps: viridis, perceptually ordered and readable in
// grey and by most colour-blind readers, and the library's own ramp (setRGB).

#include <cstdint>
#include <string>
#include <string_view>

namespace gk::cli {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

enum class Ramp { viridis, korvish };

// The ramp's colour for t in [0, 1] (clamped; NaN counts as 0).
Rgb ramp_colour(Ramp ramp, double t);

// "#rrggbb", for SVG and CSS.
std::string hex_colour(Rgb colour);

}  // namespace gk::cli
