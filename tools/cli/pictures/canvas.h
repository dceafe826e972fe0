#pragma once
// A small drawing surface with two ends: SVG text, and PNG through cairo
// (text in DejaVu Sans through fontconfig). Pictures are drawn once, against
// Canvas, and come out the same in both; text is measured with cairo for both,
// so that a layout made for one fits the other.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "pictures/colour_ramp.h"

namespace gk::cli {

// Pixel coordinates, y downwards.
struct Box {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
};

enum class Anchor { start, middle, end };

struct TextStyle {
  double size = 12;          // pixels
  bool bold = false;
  Anchor anchor = Anchor::start;
  bool vertical = false;     // turned a quarter left: reads upwards, anchored along it
  Rgb colour = {0, 0, 0};
  std::string_view role;     // SVG class, so that a reader can find labels by kind
};

// The family the pictures use, for SVG readers that lack it the fallbacks.
inline constexpr const char* kFontFamily = "DejaVu Sans";

// Advance width of text in the pictures' font.
double text_width(std::string_view text, double size, bool bold = false);

// A square of a grid, by its top left corner.
struct Square {
  double x = 0, y = 0;
  Rgb fill;
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  // A filled rectangle; tooltip, when given, is shown on hover in SVG.
  virtual void rect(const Box& box, Rgb fill, std::string_view tooltip = {}) = 0;
  // Many filled squares of one side that do not overlap, such as a heat
  // map's cells: SVG writes one path per colour, which a browser draws far
  // faster than as many rectangles.
  virtual void squares(double side, std::span<const Square> squares) = 0;
  // Text with its baseline at y (for vertical text: its baseline at x).
  virtual void text(double x, double y, std::string_view text, const TextStyle& style) = 0;
  // False when nothing drawn inside box would show: callers may skip it.
  virtual bool visible(const Box&) const { return true; }
};

using Drawing = std::function<void(Canvas&)>;

// A standalone SVG document of width x height pixels.
std::string svg_document(std::uint32_t width, std::uint32_t height, const Drawing& draw);

// Writes the SVG document to path; a Failure naming the file, no file left.
void write_svg(const std::string& path, std::uint32_t width, std::uint32_t height,
               const Drawing& draw);

// Renders on white through cairo in bands of rows, so that memory stays small
// at any size, and writes a truecolour PNG; a Failure naming the file, no
// file left.
void write_png(const std::string& path, std::uint32_t width, std::uint32_t height,
               const Drawing& draw);

}  // namespace gk::cli
