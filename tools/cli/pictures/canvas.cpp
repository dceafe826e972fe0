/*
 * Renders one Drawing callback either as SVG text or as a PNG through cairo. The callback draws on
 * a Canvas and does not know which: SvgCanvas appends elements to a string, CairoCanvas paints
 * pixels. For a PNG the callback runs once for each band of rows, so it must draw the same picture
 * every time it is called. text_width measures with the same font choice and options as the PNG,
 * which keeps a layout based on it true to what is painted.
 */
#include "pictures/canvas.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "frame/cli.h"
#include "frame/tool_output.h"
#include "pictures/markup.h"
#include "pictures/png_file.h"

namespace gk::cli {

namespace {

// --- cairo -------------------------------------------------------------------------

struct SurfaceCloser {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextCloser {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceCloser>;
using Context = std::unique_ptr<cairo_t, ContextCloser>;

// Grey antialiasing and unhinted advances: text is as wide in the PNG as the
// layout measured, at any position.
void set_text_options(cairo_t* cr) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  // The context takes a copy of the options, so the ones made here can be destroyed at once.
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

// cairo's font caches and fontconfig's configuration keep until told: they
// go at exit, after every context that used them (the guard is made before
// the first font is chosen, so it is destroyed after), and nothing is left
// for a leak checker to find.
struct FontCachesAtExit {
  // cairo's static data may be reset only when no cairo object is alive. cairo goes first, since
  // its cached fonts hold fontconfig's objects.
  ~FontCachesAtExit() {
    cairo_debug_reset_static_data();
    FcFini();
  }
};

void select_font(cairo_t* cr, double size, bool bold) {
  // Statics are destroyed in the reverse order of their completed construction. This one is
  // complete before the constructor of Measure that calls here returns, so it goes after the
  // measuring context.
  static const FontCachesAtExit release;
  cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

void set_colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// The left end of a text of this width: for x = 100 and width 40, start gives 100, middle 80, end
// 60.
double anchored(double x, double width, Anchor anchor) {
  return anchor == Anchor::start ? x : anchor == Anchor::middle ? x - width / 2 : x - width;
}

// Paints through a context it borrows and does not destroy. shown_ is the part of the picture the
// current band covers, in the drawing's own coordinates.
class CairoCanvas final : public Canvas {
 public:
  CairoCanvas(cairo_t* cr, Box shown) : cr_(cr), shown_(shown) {}

  void rect(const Box& box, Rgb fill, std::string_view) override {
    set_colour(cr_, fill);
    cairo_rectangle(cr_, box.x, box.y, box.width, box.height);
    cairo_fill(cr_);
  }

  void squares(double side, std::span<const Square> squares) override {
    for (const Square& q : squares) rect({q.x, q.y, side, side}, q.fill, {});
  }

  void text(double x, double y, std::string_view text, const TextStyle& style) override {
    // Malformed UTF-8 would put the context into an error state, after which it draws nothing
    // more. NULs are replaced too, so c_str() carries the whole text.
    std::string utf8 = utf8_repaired(text);
    select_font(cr_, style.size, style.bold);
    cairo_text_extents_t extents;
    cairo_text_extents(cr_, utf8.c_str(), &extents);
    set_colour(cr_, style.colour);
    cairo_save(cr_);
    // With the origin moved to (x, y) before the turn, the anchor's shift runs along the baseline,
    // whichever way the text faces. A vertical text 40 wide, anchored in the middle, reads upward
    // from 20 below the point to 20 above it.
    cairo_translate(cr_, x, y);
    if (style.vertical) cairo_rotate(cr_, -M_PI / 2);
    cairo_move_to(cr_, anchored(0, extents.x_advance, style.anchor), 0);
    cairo_show_text(cr_, utf8.c_str());
    cairo_restore(cr_);
  }

  // A box that only touches the edge does not count: with rows 256 to 512 shown, one that ends at
  // 256 is not visible.
  bool visible(const Box& box) const override {
    return box.right() > shown_.x && box.x < shown_.right() && box.bottom() > shown_.y &&
           box.y < shown_.bottom();
  }

 private:
  cairo_t* cr_;
  Box shown_;
};

// --- SVG ---------------------------------------------------------------------------

std::string number(double v) {
  char text[32];
  // Six significant digits without trailing zeros keep the file small: 12.50 is written as 12.5, a
  // third as 0.333333.
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

class SvgCanvas final : public Canvas {
 public:
  explicit SvgCanvas(std::string& out) : out_(out) {}

  void rect(const Box& box, Rgb fill, std::string_view tooltip) override {
    out_ += "<rect x=\"" + number(box.x) + "\" y=\"" + number(box.y) + "\" width=\"" +
            number(box.width) + "\" height=\"" + number(box.height) + "\" fill=\"" +
            hex_colour(fill) + "\"";
    if (tooltip.empty()) {
      out_ += "/>\n";
    } else {
      out_ += "><title>" + xml_escaped(tooltip) + "</title></rect>\n";
    }
  }

  void squares(double side, std::span<const Square> squares) override {
    // One path per colour, the colours in the order of their first square.
    std::vector<std::pair<Rgb, std::string>> paths;
    const std::string s = number(side);
    for (const Square& q : squares) {
      auto it = std::find_if(paths.begin(), paths.end(), [&](const auto& p) { return p.first == q.fill; });
      // insert may move the vector's elements, so the iterator is taken from its result.
      if (it == paths.end()) it = paths.insert(paths.end(), {q.fill, {}});
      // A closed square as relative moves: side 5 at (10, 20) gives M10 20h5v5h-5z.
      it->second += "M" + number(q.x) + " " + number(q.y) + "h" + s + "v" + s + "h-" + s + "z";
    }
    for (const auto& [fill, d] : paths)
      out_ += "<path fill=\"" + hex_colour(fill) + "\" d=\"" + d + "\"/>\n";
  }

  void text(double x, double y, std::string_view text, const TextStyle& style) override {
    // Indexed by the value of Anchor, so the names must stand in the order of its enumerators.
    static constexpr const char* kAnchors[] = {"start", "middle", "end"};
    out_ += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" font-size=\"" +
            number(style.size) + "\"";
    if (style.bold) out_ += " font-weight=\"bold\"";
    if (style.anchor != Anchor::start)
      out_ += std::string(" text-anchor=\"") + kAnchors[static_cast<int>(style.anchor)] + "\"";
    if (style.vertical) out_ += " transform=\"rotate(-90 " + number(x) + " " + number(y) + ")\"";
    // Left out when SVG's default says the same: the default fill is black, which is what Rgb{}
    // has to be, just as start is the default anchor above.
    if (style.colour != Rgb{}) out_ += " fill=\"" + hex_colour(style.colour) + "\"";
    if (!style.role.empty()) out_ += " class=\"" + xml_escaped(style.role) + "\"";
    out_ += ">" + xml_escaped(text) + "</text>\n";
  }

 private:
  std::string& out_;
};

// Rows of pixels rendered at a time.
constexpr std::uint32_t kBandRows = 256;

}  // namespace

namespace {

// One measuring context for the process (the tool draws from one thread);
// it goes at exit, before the font caches (select_font).
class Measure {
 public:
  Measure() {
    // Nothing is painted here, so one pixel is enough. The context holds its own reference to the
    // surface, which therefore outlives this local pointer.
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
    cr_.reset(cairo_create(surface.get()));
    set_text_options(cr_.get());
    select_font(cr_.get(), 10, false);  // the caches' guard first: it outlives this
  }
  Measure(const Measure&) = delete;
  Measure& operator=(const Measure&) = delete;
  cairo_t* get() const { return cr_.get(); }

 private:
  Context cr_;
};

}  // namespace

double text_width(std::string_view text, double size, bool bold) {
  static const Measure measure;
  std::string utf8 = utf8_repaired(text);
  // The shared context still has the font of the last call, so the font is chosen anew each time.
  // The result is the advance, not the inked width, so blanks at the end count.
  select_font(measure.get(), size, bold);
  cairo_text_extents_t extents;
  cairo_text_extents(measure.get(), utf8.c_str(), &extents);
  return extents.x_advance;
}

std::string svg_document(std::uint32_t width, std::uint32_t height, const Drawing& draw) {
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                    "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                    std::to_string(width) + " " + std::to_string(height) +
                    "\" font-family=\"" + kFontFamily + ", Verdana, sans-serif\">\n" +
                    "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  // The canvas writes straight into out, so the elements follow the white background and the
  // closing tag can be added only once draw has returned.
  SvgCanvas canvas(out);
  draw(canvas);
  return out + "</svg>\n";
}

void write_svg(const std::string& path, std::uint32_t width, std::uint32_t height,
               const Drawing& draw) {
  write_text_file(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
                            svg_document(width, height, draw));
}

void write_png(const std::string& path, std::uint32_t width, std::uint32_t height,
               const Drawing& draw) {
  // The surface holds one band, not the picture, so memory grows with the width alone past 256
  // rows. A height of 600 is drawn in bands from rows 0, 256 and 512, the last one using 88 rows.
  const std::uint32_t band_rows = std::min(height, kBandRows);
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                             static_cast<int>(band_rows)));
  Context cr(cairo_create(surface.get()));
  // cairo returns an object in an error state rather than null, and a context made on a failed
  // surface carries that surface's error, so one check covers both.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
    throw Failure(output_name(path) + ": cannot draw " + std::to_string(width) + " x " +
                  std::to_string(band_rows) + " pixels: " +
                  cairo_status_to_string(cairo_status(cr.get())));
  set_text_options(cr.get());

  // The encoder asks for rows in order; each new band is drawn whole, clipped
  // to its rows. A band that cairo could not draw fails the picture there:
  // the row callback's failure stops the encoder before the file is put in
  // place, so the earlier file stays and nothing is removed.
  std::int64_t band_top = -1;
  write_png_rgb(path, width, height, [&](std::uint32_t y, unsigned char* row) {
    if (band_top < 0 || y >= band_top + band_rows) {
      band_top = y;
      // The save and restore pair undoes the shift, so bands do not add up their offsets. White is
      // painted before the shift and covers what the last band left; the shift then puts row
      // band_top on surface row 0.
      cairo_save(cr.get());
      cairo_set_source_rgb(cr.get(), 1, 1, 1);
      cairo_paint(cr.get());
      cairo_translate(cr.get(), 0, -static_cast<double>(band_top));
      CairoCanvas canvas(cr.get(), {0, static_cast<double>(band_top), static_cast<double>(width),
                                    static_cast<double>(band_rows)});
      draw(canvas);
      cairo_restore(cr.get());
      // Pending drawing must reach the memory before the pixels are read directly.
      cairo_surface_flush(surface.get());
      if (cairo_status_t failed = cairo_status(cr.get()); failed != CAIRO_STATUS_SUCCESS)
        throw Failure(output_name(path) + ": drawing failed: " + cairo_status_to_string(failed));
    }
    // The stride counts bytes and may exceed four times the width, so the row is found in bytes
    // before the cast to pixels.
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(
        data + static_cast<std::size_t>(y - band_top) *
                   static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get())));
    for (std::uint32_t x = 0; x < width; ++x) {  // RGB24: 0x00RRGGBB in native order
      row[3 * x] = static_cast<unsigned char>(pixels[x] >> 16);
      row[3 * x + 1] = static_cast<unsigned char>(pixels[x] >> 8);
      row[3 * x + 2] = static_cast<unsigned char>(pixels[x]);
    }
  });
}

}  // namespace gk::cli
