/*
 * Builds square blocks of co-occurrence counts from a graph file or from the matrix in memory,
 * reorders their words, and draws them as labelled heat maps. Layout and drawing are separate
 * steps: heatmap_layout measures words, ticks and title to fix the boxes and the picture's size,
 * and draw_heatmap_picture then draws into those boxes, so both must get the same block and style.
 * A count becomes a place in [0, 1] through heat, which serves the cell colours and the bar's
 * ticks alike, so that the two agree. heatmap_svg and render_heatmap run the two steps in that
 * order.
 */
#include "pictures/heatmap.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <type_traits>
#include <unordered_map>

#include "frame/cli.h"
#include "frame/input_file.h"
#include "frame/progress.h"
#include "frame/tool_output.h"
#include "graph_korvish.h"
#include "jobs/graph_input.h"
#include "pictures/seriation.h"

namespace gk::cli {

// An empty block gives 0, which heat and bar_ticks take as "nothing counted", so neither divides
// by it.
std::int64_t CountBlock::largest() const {
  return counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
}

CountBlock block_from_graph_file(const std::string& path, std::size_t k) {
  return block_from_graph_file(graph_input(path), k);
}

CountBlock block_from_graph_file(const InputFile& input, std::size_t k) {
  // Two passes, so that only the block is held: the row words first (the
  // columns are the same words, some of them on later lines), then the
  // counts of those rows.
  graph::GraphFileReader reader = open_graph_file(input);
  CountBlock block;
  for (std::string word; block.rows.size() < k && reader.next_row(word);) block.rows.push_back(word);
  block.columns = block.rows;
  // The keys are views into the strings of block.columns, so that vector must not change while the
  // map is in use. A word that occurs twice keeps its first column, because emplace ignores a key
  // already there; its later column stays 0.
  std::unordered_map<std::string_view, std::size_t> column_of;
  for (std::size_t c = 0; c < block.columns.size(); ++c) column_of.emplace(block.columns[c], c);
  // Every cell starts at 0, so pairs that the file does not list need no further handling.
  block.counts.assign(block.rows.size() * block.columns.size(), 0);
  if (block.rows.empty()) return block;

  reader.restart();
  std::string row, word;
  std::int64_t count = 0;
  // Row r of this pass is row r of the first one, since both read from the start of the file; the
  // bound on r keeps lines past the block from being counted.
  for (std::size_t r = 0; r < block.rows.size() && reader.next_row(row); ++r) {
    while (reader.next_pair(word, count)) {
      auto it = column_of.find(word);
      // The line may pair the row's word with words outside the block; those counts are dropped.
      if (it == column_of.end()) continue;
      auto& cell = block.counts[r * block.columns.size() + it->second];
      if (cell == 0) cell = count;  // the first listing counts, as a look-up finds it
    }
  }
  return block;
}

CountBlock block_from_matrix(const std::vector<std::string>& words, std::size_t k) {
  constexpr std::size_t kRows = std::extent_v<decltype(::graph), 0>;
  // Rows and columns both run to k, so this bound keeps the reads below within the matrix's rows.
  k = std::min(k, kRows);
  CountBlock block;
  // Takes no more names than there are; the resize after it fills up with empty ones, so that the
  // labels still match the k x k counts.
  block.rows.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min(k, words.size())));
  block.rows.resize(k);
  block.columns = block.rows;
  block.counts.reserve(k * k);
  for (std::size_t r = 0; r < k; ++r)
    for (std::size_t c = 0; c < k; ++c) block.counts.push_back(::graph[r][c]);
  return block;
}

// --- ordering ----------------------------------------------------------------------

namespace {

// Counts reach 2^63 - 1, and a total adds a row and a column of them: its
// sum is taken wide enough to hold every one exactly.
__extension__ using Total = __int128;

// Each cell counts towards its row's word and its column's word, so a diagonal cell counts twice.
// With counts 1, 2 / 3, 4 the totals are 1 + 1 + 2 + 3 = 7 and 2 + 3 + 4 + 4 = 13, and the order
// is 1, 0. The block must be square, which ordered checks first.
std::vector<std::size_t> frequency_order(const CountBlock& block) {
  const std::size_t n = block.rows.size();
  std::vector<Total> total(n, 0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      total[i] += block.at(i, j);
      total[j] += block.at(i, j);
    }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Stable, so that words with equal totals stay in the order they had.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return total[a] > total[b]; });
  return order;
}

}  // namespace

CountBlock ordered(const CountBlock& block, Order order) {
  const std::size_t n = block.rows.size();
  // One permutation has to fit both sides, so the words themselves are compared and not just their
  // number.
  if (order == Order::vocabulary || block.columns != block.rows) return block;
  std::vector<std::size_t> p =
      order == Order::frequency ? frequency_order(block) : cluster_order(block.counts, n);
  CountBlock out;
  for (std::size_t i : p) out.rows.push_back(block.rows[i]);
  out.columns = out.rows;
  out.counts.reserve(n * n);
  // Rows and columns move by the same permutation, which keeps each word's count with itself on
  // the diagonal. With p = 1, 0 the counts 1, 2 / 3, 4 become 4, 3 / 2, 1.
  for (std::size_t i : p)
    for (std::size_t j : p) out.counts.push_back(block.at(i, j));
  return out;
}

std::string_view order_name(Order order) {
  switch (order) {
    case Order::frequency: return "frequency";
    case Order::cluster: return "cluster";
    case Order::vocabulary: break;
  }
  return "vocabulary";
}

// --- colour ------------------------------------------------------------------------

double heat(std::int64_t count, std::int64_t largest, Scale scale) {
  // Also keeps the divisions below from dividing by zero, as log1p(0) is 0.
  if (largest <= 0 || count <= 0) return 0.0;
  if (scale == Scale::linear) return std::min(1.0, static_cast<double>(count) / static_cast<double>(largest));
  // For a count of 9 and a largest of 99 this is log 10 / log 100 = 0.5, where the linear scale
  // gives about 0.09. The upper bound holds for a count above largest too.
  return std::min(1.0, std::log1p(static_cast<double>(count)) / std::log1p(static_cast<double>(largest)));
}

// --- the picture -------------------------------------------------------------------

namespace {

constexpr double kMargin = 12;
constexpr double kTitleSize = 14;
constexpr double kTitleBand = 24;     // the title's line
constexpr double kLabelGap = 4;       // between a label and the grid
constexpr double kTickSize = 10;
constexpr double kCaptionSize = 11;
constexpr double kBarGap = 24;        // between the grid and the colour bar
constexpr double kBarWidth = 14;
constexpr double kMinBarHeight = 160;
// Kept above kTickSize, so that the labels of neighbouring ticks do not touch.
constexpr double kMinTickSpacing = 13;
constexpr Rgb kInk{34, 34, 34};

// label_every must be at least 1; heatmap_layout gets it by rounding up a positive number.
bool labelled(std::size_t i, const HeatmapLayout& layout) { return i % layout.label_every == 0; }

// Measures just the words that will be labelled, so a long word without a label takes no room.
// Needs label_size and label_every set in the layout.
double widest(const std::vector<std::string>& words, const HeatmapLayout& layout) {
  double w = 0;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (labelled(i, layout)) w = std::max(w, text_width(words[i], layout.label_size));
  return w;
}

std::string caption(Scale scale) {
  return scale == Scale::log ? "count (log scale)" : "count (linear scale)";
}

// Counts to mark on the bar: 0, the largest, and round values between them
// (powers of ten on the log scale, steps of 1, 2 or 5 times a power of ten on
// the linear one) where they leave room for their labels.
std::vector<std::int64_t> bar_ticks(std::int64_t largest, Scale scale, double bar_height) {
  if (largest <= 0) return {0};
  std::vector<std::int64_t> inner;
  if (scale == Scale::log) {
    // The second condition keeps v *= 10 from overflowing.
    for (std::int64_t v = 1; v < largest && v <= INT64_MAX / 10; v *= 10) inner.push_back(v);
  } else {
    // Aims at about four steps: the step is the first of 1, 2, 5 or 10 times the power of ten that
    // reaches a quarter of largest. For 700, raw is 175 and magnitude 100, so the step is 200 and
    // the candidates are 200, 400 and 600. Taking raw as at least 1 for the magnitude keeps steps
    // whole for small counts.
    double raw = static_cast<double>(largest) / 4;
    double magnitude = std::pow(10.0, std::floor(std::log10(std::max(raw, 1.0))));
    double step = magnitude;
    for (double f : {1.0, 2.0, 5.0, 10.0})
      if (f * magnitude >= raw) {
        step = f * magnitude;
        break;
      }
    // Stepped without passing largest, which may be near the top of the type.
    const std::int64_t s =
        step >= static_cast<double>(largest) ? largest : std::max<std::int64_t>(1, static_cast<std::int64_t>(step));
    for (std::int64_t v = s; v < largest; v += s) {
      inner.push_back(v);
      // Leaves before v += s could pass largest and overflow.
      if (largest - v <= s) break;
    }
  }
  std::vector<std::int64_t> ticks = {0};
  auto y = [&](std::int64_t v) { return heat(v, largest, scale) * bar_height; };
  // Goes upwards, comparing each candidate with the last tick kept. Twice the spacing is asked for
  // below largest, whose tick is added in any case. On a linear bar of 160 pixels with largest
  // 700, 600 lies about 23 pixels below the top, less than 26, and is dropped; 0, 200, 400 and 700
  // remain.
  for (std::int64_t v : inner)
    if (y(v) - y(ticks.back()) >= kMinTickSpacing && y(largest) - y(v) >= 2 * kMinTickSpacing)
      ticks.push_back(v);
  ticks.push_back(largest);
  return ticks;
}

// Takes the bar's height because that decides which ticks are kept; it must be the height the bar
// is drawn with.
double bar_tick_width(const CountBlock& block, const HeatmapStyle& style, double bar_height) {
  double w = 0;
  for (std::int64_t v : bar_ticks(block.largest(), style.scale, bar_height))
    w = std::max(w, text_width(group_digits(v), kTickSize));
  return w;
}

}  // namespace

std::string heatmap_title(const std::string& graph_path, std::string_view what, std::size_t words,
                          Order order) {
  // The directory is dropped: "a/b.graph" with what "x", 50 words and cluster order gives "b.graph
  // (x): words 1–50 against 1–50, cluster order".
  std::string title = std::filesystem::path(graph_path).filename().string();
  if (!what.empty()) title += " (" + std::string(what) + ")";
  std::string k = std::to_string(words);
  return title + ": words 1\u2013" + k + " against 1\u2013" + k + ", " + std::string(order_name(order)) +
         " order";
}

HeatmapLayout heatmap_layout(const CountBlock& block, const HeatmapStyle& style) {
  const std::size_t rows = block.rows.size(), columns = block.columns.size();
  if (rows == 0 || columns == 0) throw Failure("no rows to draw");
  // Widened to 64 bits so that the products with rows and columns are not cut to 32. The test for
  // 0 also protects the division by cell below.
  const std::uint64_t cell = style.cell;
  if (cell == 0 || rows * cell > kMaxHeatmapSide || columns * cell > kMaxHeatmapSide)
    throw Failure("a heat map of " + std::to_string(columns) + " x " + std::to_string(rows) +
                  " cells of " + std::to_string(cell) + " pixels exceeds " +
                  std::to_string(kMaxHeatmapSide) + " pixels a side");
  HeatmapLayout layout;
  // Labels as tall as fits a cell, between 7 and 12 pixels; where cells are
  // smaller than that, a label for every n-th word only.
  layout.label_size = std::clamp(0.8 * static_cast<double>(cell), 7.0, 12.0);
  // A label needs 1.15 times its size. Cells of 12 pixels give size 9.6 and 11.04 / 12, so every
  // word is labelled; cells of 4 give size 7 and 8.05 / 4, rounded up to every third word.
  layout.label_every = static_cast<std::size_t>(std::ceil(layout.label_size * 1.15 / static_cast<double>(cell)));
  const double row_labels = std::ceil(widest(block.rows, layout)) + kLabelGap;
  const double column_labels = std::max(16.0, std::ceil(widest(block.columns, layout)) + kLabelGap);
  const double grid_width = static_cast<double>(columns * cell), grid_height = static_cast<double>(rows * cell);

  layout.cells = {kMargin + row_labels, kMargin + kTitleBand + column_labels, grid_width, grid_height};
  // A grid lower than kMinBarHeight still gets a bar tall enough for several ticks, so the bar may
  // reach below the grid.
  layout.bar = {layout.cells.right() + kBarGap, layout.cells.y, kBarWidth,
                std::max(grid_height, kMinBarHeight)};
  const double ticks_right = layout.bar.right() + 6 + std::ceil(bar_tick_width(block, style, layout.bar.height));
  const double caption_right = layout.bar.x + std::ceil(text_width(caption(style.scale), kCaptionSize));
  const double title_right = kMargin + std::ceil(text_width(style.title, kTitleSize, true));
  // The title, the caption or the tick labels may reach furthest right. Measured widths are
  // rounded up to whole pixels, so the cast cuts nothing off.
  layout.width = static_cast<std::uint32_t>(std::max({ticks_right, caption_right, title_right}) + kMargin);
  // Half a tick label is added below the bar, because the label for 0 is centred on its bottom
  // edge.
  layout.height = static_cast<std::uint32_t>(
      std::max(layout.cells.bottom(), layout.bar.bottom() + kTickSize / 2) + kMargin);
  return layout;
}

void draw_heatmap_picture(Canvas& canvas, const CountBlock& block, const HeatmapStyle& style,
                          const HeatmapLayout& layout) {
  const std::size_t rows = block.rows.size(), columns = block.columns.size();
  const double cell = style.cell;
  const std::int64_t largest = block.largest();

  canvas.text(kMargin, kMargin + kTitleSize, style.title,
              {.size = kTitleSize, .bold = true, .colour = kInk, .role = "title"});

  // The grid: the colour of no count behind it, then each counted cell.
  const Rgb none = ramp_colour(style.ramp, 0.0);
  canvas.rect(layout.cells, none);
  std::vector<Square> squares;
  for (std::size_t r = 0; r < rows; ++r) {
    const Box row_box{layout.cells.x, layout.cells.y + static_cast<double>(r) * cell,
                      layout.cells.width, cell};
    // Lets a canvas that shows just part of the picture skip the row before any colour or tooltip
    // is worked out.
    if (!canvas.visible(row_box)) continue;
    for (std::size_t c = 0; c < columns; ++c) {
      std::int64_t count = block.at(r, c);
      if (count <= 0) continue;
      Square square{row_box.x + static_cast<double>(c) * cell, row_box.y,
                    ramp_colour(style.ramp, heat(count, largest, style.scale))};
      // Tooltips need a rectangle for each cell; without them the squares are collected and handed
      // over together after the loop.
      if (style.cell_tooltips)
        canvas.rect({square.x, square.y, cell, cell}, square.fill,
                    block.rows[r] + ", " + block.columns[c] + ": " + group_digits(count));
      else
        squares.push_back(square);
    }
  }
  canvas.squares(cell, squares);

  // Word labels, centred on their row or column.
  const double size = layout.label_size, centring = 0.35 * size;
  // Steps through the same indices that labelled accepts, so each word drawn was measured for the
  // margin.
  for (std::size_t r = 0; r < rows; r += layout.label_every)
    canvas.text(layout.cells.x - kLabelGap,
                layout.cells.y + (static_cast<double>(r) + 0.5) * cell + centring, block.rows[r],
                {.size = size, .anchor = Anchor::end, .colour = kInk, .role = "row-label"});
  // Turned text has its baseline at x, so the centring goes to x here; the word starts just above
  // the grid and runs upwards.
  for (std::size_t c = 0; c < columns; c += layout.label_every)
    canvas.text(layout.cells.x + (static_cast<double>(c) + 0.5) * cell + centring,
                layout.cells.y - kLabelGap, block.columns[c],
                {.size = size, .vertical = true, .colour = kInk, .role = "column-label"});

  // The colour bar in whole-pixel strips, largest at the top.
  const Box& bar = layout.bar;
  const auto height = static_cast<std::size_t>(bar.height);
  const std::size_t strips = std::min<std::size_t>(height, 256);
  // Each strip ends where the next begins, so rounding leaves no gap or overlap. A bar of 160
  // pixels gets 160 strips of one pixel; one of 1000 gets 256 strips of 3 or 4, the first from 0
  // to 3 and the second from 3 to 7.
  for (std::size_t i = 0; i < strips; ++i) {
    double top = std::floor(static_cast<double>(i * height) / static_cast<double>(strips));
    double bottom = std::floor(static_cast<double>((i + 1) * height) / static_cast<double>(strips));
    // Runs from exactly 1 in the top strip to exactly 0 in the bottom one.
    double t = strips > 1 ? 1.0 - static_cast<double>(i) / static_cast<double>(strips - 1) : 1.0;
    canvas.rect({bar.x, bar.y + top, bar.width, bottom - top}, ramp_colour(style.ramp, t));
  }
  canvas.text(bar.x, bar.y - 8, caption(style.scale),
              {.size = kCaptionSize, .colour = kInk, .role = "bar-caption"});
  for (std::int64_t v : bar_ticks(largest, style.scale, bar.height)) {
    double y = std::round(bar.bottom() - heat(v, largest, style.scale) * bar.height);
    // The mark for 0 would start on the bar's bottom edge, so it is moved up one pixel to end
    // there.
    canvas.rect({bar.right(), std::min(y, bar.bottom() - 1), 4, 1}, kInk);
    canvas.text(bar.right() + 6, y + 3.5, group_digits(v),
                {.size = kTickSize, .colour = kInk, .role = "bar-tick"});
  }
}

std::string heatmap_svg(const CountBlock& block, const HeatmapStyle& style, HeatmapLayout* layout) {
  HeatmapLayout drawn = heatmap_layout(block, style);
  // Copied out before drawing, so the caller's layout is the very one the picture uses.
  if (layout) *layout = drawn;
  return svg_document(drawn.width, drawn.height, [&](Canvas& canvas) {
    draw_heatmap_picture(canvas, block, style, drawn);
  });
}

namespace {

// Lowers the letters of text alone, so end must be given in lower case.
bool ends_with_ignoring_case(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

PictureFormat picture_format(std::string_view path) {
  // Names are tried first, so a FIFO called x.svg gets SVG.
  if (ends_with_ignoring_case(path, ".svg")) return PictureFormat::svg;
  // Standard output, a device or a FIFO: no name to choose the format by,
  // so a PNG, as the heat map always was.
  if (ends_with_ignoring_case(path, ".png") || is_standard_output(path) || read_only_once(std::string(path)))
    return PictureFormat::png;
  return PictureFormat::none;
}

HeatmapLayout render_heatmap(const CountBlock& block, const HeatmapStyle& style,
                             const std::string& path) {
  HeatmapLayout layout;
  // heatmap_layout does not know the path, so its message gets it here. This happens before a
  // writer is called, so a block that cannot be drawn never reaches the output.
  try {
    layout = heatmap_layout(block, style);
  } catch (const Failure& e) {
    throw Failure(path + ": " + e.what());
  }
  auto draw = [&](Canvas& canvas) { draw_heatmap_picture(canvas, block, style, layout); };
  switch (picture_format(path)) {
    case PictureFormat::svg: write_svg(path, layout.width, layout.height, draw); break;
    case PictureFormat::png: write_png(path, layout.width, layout.height, draw); break;
    case PictureFormat::none: throw Failure(path + ": a heat map is written as .svg or .png");
  }
  return layout;
}

}  // namespace gk::cli
