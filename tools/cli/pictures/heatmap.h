#pragma once
// Heat maps of co-occurrence counts: a block of counts with its row and
// column words, drawn as a labelled picture (SVG or PNG) with a colour bar.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/input_file.h"
#include "pictures/canvas.h"
#include "pictures/colour_ramp.h"

namespace gk::cli {

struct CountBlock {
  std::vector<std::string> rows, columns;
  std::vector<std::int64_t> counts;  // rows.size() x columns.size(), row after row

  std::int64_t at(std::size_t r, std::size_t c) const { return counts[r * columns.size() + c]; }
  std::int64_t largest() const;
};

// Rows are the first k lines of the graph file (fewer when it has fewer),
// columns the same words in the same order; a cell holds the count that the
// row's line lists for the column's word, 0 when it lists none. So the block
// of a graph job's file is the most frequent words against themselves.
CountBlock block_from_graph_file(const std::string& path, std::size_t k);
CountBlock block_from_graph_file(const InputFile& input, std::size_t k);

// Rows and columns 0 .. k - 1 of the co-occurrence matrix `graph` as the
// graph jobs of this process have left it (k at most its 6000 rows), named by
// the first k words (the vocabulary; missing names stay empty).
CountBlock block_from_matrix(const std::vector<std::string>& words, std::size_t k);

// --- ordering ----------------------------------------------------------------------

enum class Order { vocabulary, frequency, cluster };

// Most words --order cluster takes: its cost grows with the cube of the words.
inline constexpr std::size_t kMaxClusterWords = 1000;

// The block's words (rows and columns together; the block is square) in the
// order asked for:
// - vocabulary: as they are;
// - frequency: by the word's total in the block, its row and its column
//   summed, largest first, equal totals as they are;
// - cluster: the leaf order of an average-linkage clustering (see seriation.h).
// A block that is not square is returned as it is.
CountBlock ordered(const CountBlock& block, Order order);

std::string_view order_name(Order order);

// --- colour ------------------------------------------------------------------------

enum class Scale { log, linear };

// Where a count lies on the colour bar, 0 for no count and 1 for the largest:
// log(1 + count) / log(1 + largest), which keeps counts over orders of
// magnitude apart, or count / largest. 0 when largest is 0.
double heat(std::int64_t count, std::int64_t largest, Scale scale = Scale::log);

// --- the picture -------------------------------------------------------------------

struct HeatmapStyle {
  std::uint32_t cell = 12;  // side of a cell, pixels
  Ramp ramp = Ramp::viridis;
  Scale scale = Scale::log;
  std::string title;
  // SVG: each counted cell a rectangle with a tooltip "row, column: count";
  // false draws the cells as squares (one path per colour), for a page that
  // shows the counts itself.
  bool cell_tooltips = true;
};

// "<graph file's name>: <what>, words 1-K, <order> order", for the title.
std::string heatmap_title(const std::string& graph_path, std::string_view what, std::size_t words,
                          Order order);

// Where everything goes, in whole pixels.
struct HeatmapLayout {
  std::uint32_t width = 0, height = 0;
  Box cells;                  // the grid: cell x cell squares, rows top to bottom
  double label_size = 0;      // font size of the word labels
  std::size_t label_every = 1;  // a label for every n-th word, when cells are too small for all
  Box bar;                    // the colour bar: largest count at the top, 0 at the bottom
};

// Largest side of the grid of cells, in pixels.
inline constexpr std::uint32_t kMaxHeatmapSide = 16384;

// A Failure for an empty block or a grid past kMaxHeatmapSide.
HeatmapLayout heatmap_layout(const CountBlock& block, const HeatmapStyle& style);

// Draws the heat map: title, column words above the grid (reading upwards),
// row words to its left, the colour bar with counts at its ticks and the scale
// named above it.
void draw_heatmap_picture(Canvas& canvas, const CountBlock& block, const HeatmapStyle& style,
                          const HeatmapLayout& layout);

// The heat map as an SVG element, for a page; layout, when given, gets where
// everything went.
std::string heatmap_svg(const CountBlock& block, const HeatmapStyle& style,
                        HeatmapLayout* layout = nullptr);

// The format a picture's path asks for: SVG for a name ending in .svg, PNG
// for one ending in .png (either case), and PNG for standard output ("-"), a
// device or a FIFO, which have no name to go by; none for any other name.
enum class PictureFormat { none, svg, png };
PictureFormat picture_format(std::string_view path);

// Writes the heat map to path in the format it asks for (a Failure for
// none). Returns the layout drawn.
HeatmapLayout render_heatmap(const CountBlock& block, const HeatmapStyle& style,
                             const std::string& path);

}  // namespace gk::cli
