#pragma once
// The picture options of the commands that draw a heat map (heatmap, graph,
// graph-file; report takes --order), and the drawing step they share.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frame/cli.h"
#include "pictures/heatmap.h"

namespace gk::cli {

inline constexpr Option kOrderOption{"order", "ORDER",
                                     "vocabulary, frequency or cluster (see below)", false,
                                     "vocabulary"};
inline constexpr Option kRampOption{"ramp", "RAMP",
                                    "viridis, or korvish: the library's setRGB ramp", false,
                                    "viridis"};
inline constexpr Option kScaleOption{"scale", "SCALE", "log or linear colour scale", false, "log"};

// The picture options of a command that has them; UsageError for a value
// outside their choices, a file name that is neither .svg nor .png, or a
// cluster order of more than kMaxClusterWords words.
Order order_option(const Args& args);
Ramp ramp_option(const Args& args);
Scale scale_option(const Args& args);
void check_picture_name(std::string_view option, std::string_view path);
void check_order_size(Order order, std::size_t words);

// Help text on the orders, for the commands that take --order (a literal, so
// that it joins their own text).
#define GK_HEATMAP_ORDER_HELP                                                   \
  "Orders: vocabulary keeps the words in their order (a vocabulary file from\n" \
  "vocab lists the most frequent first); frequency sorts them by their total\n" \
  "count in the block, row and column; cluster clusters their rows of counts\n" \
  "(log(1 + count), a word its own strongest neighbour, cosine distance,\n"     \
  "average linkage) and draws the leaves of the tree in order, so that words\n" \
  "with like neighbours stand together (at most 1000 words)."

// The size of a heat map from its options: K words, a cell of PX pixels.
struct HeatmapSize {
  std::int32_t words, cell;
};

// The picture options, checked before any work: the words from
// words_option, the picture's path from out_option, --cell, --order,
// --ramp and --scale.
struct HeatmapRequest {
  HeatmapSize size;
  Order order;
  HeatmapStyle style;
};
HeatmapRequest heatmap_request(const Args& args, std::string_view words_option,
                               std::string_view out_option);

// Draws block to out as asked; with summary, then one line naming what was
// drawn (what: " of the matrix", say) on standard output, or on standard
// error when the picture went to standard output.
void draw_heatmap(const CountBlock& block, const HeatmapRequest& request, const std::string& out,
                  const char* what, bool summary);

}  // namespace gk::cli
