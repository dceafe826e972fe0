#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "frame/cli.h"
#include "pictures/canvas.h"
#include "graph_korvish.h"
#include "pictures/heatmap.h"
#include "png_read.h"
#include "pictures/seriation.h"
#include "support/temp_dir.h"

namespace {

using gk::cli::CountBlock;
using gk::cli::Order;
using gk::cli::Ramp;
using gk::cli::Rgb;
using gk::cli::Scale;
using gk::testing::read_file;
using gk::testing::TempDir;
using gk::testing::write_file;

// Largest count 255, so that log(1 + c) / log(1 + 255) is 1/4 for 3 and 1/2
// for 15.
constexpr char kGraph[] =
    "a,<START>,b,255,c,15,zz,999,<END>\n"
    "b,<START>,a,3,b,7,<END>\n"
    "c,<START>,<END>\n"
    "zz,<START>,a,999,<END>\n";

TEST(HeatmapBlock, IsTheFirstRowWordsAgainstThemselves) {
  TempDir dir;
  write_file(dir / "g.txt", kGraph);
  auto block = gk::cli::block_from_graph_file(dir / "g.txt", 3);
  EXPECT_EQ(block.rows, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(block.columns, block.rows);
  // zz is outside the block: its counts appear nowhere, also not as largest.
  EXPECT_EQ(block.counts, (std::vector<std::int64_t>{0, 255, 15, 3, 7, 0, 0, 0, 0}));
  EXPECT_EQ(block.largest(), 255);

  auto all = gk::cli::block_from_graph_file(dir / "g.txt", 100);
  EXPECT_EQ(all.rows.size(), 4u);
  EXPECT_EQ(all.at(0, 3), 999);
}

TEST(HeatmapScale, MapsZeroToTheLargestOntoTheBar) {
  struct Case {
    std::int64_t count, largest;
    Scale scale;
    double want;
  };
  for (const Case& c : std::vector<Case>{
           {0, 255, Scale::log, 0.0},
           {255, 255, Scale::log, 1.0},
           {15, 255, Scale::log, 0.5},
           {3, 255, Scale::log, 0.25},
           {5, 0, Scale::log, 0.0},  // an all-zero block stays at the bottom
           {0, 10, Scale::linear, 0.0},
           {5, 10, Scale::linear, 0.5},
           {10, 10, Scale::linear, 1.0},
           {-4, 10, Scale::linear, 0.0},
           {INT64_MAX, INT64_MAX, Scale::log, 1.0},
       })
    EXPECT_NEAR(gk::cli::heat(c.count, c.largest, c.scale), c.want, 1e-12)
        << c.count << " of " << c.largest;
}

TEST(ColourRamp, ViridisIsThePublishedTableAndKorvishIsSetRGB) {
  struct Case {
    Ramp ramp;
    double t;
    Rgb want;
  };
  // matplotlib's viridis: #440154, #3b528b, #21918c, #5ec962, #fde725.
  for (const Case& c : std::vector<Case>{
           {Ramp::viridis, 0.0, {68, 1, 84}},
           {Ramp::viridis, 0.25, {59, 82, 139}},
           {Ramp::viridis, 0.5, {33, 145, 140}},
           {Ramp::viridis, 0.75, {94, 201, 98}},
           {Ramp::viridis, 1.0, {253, 231, 37}},
           {Ramp::viridis, -3.0, {68, 1, 84}},
           {Ramp::viridis, 7.0, {253, 231, 37}},
           {Ramp::viridis, std::nan(""), {68, 1, 84}},
           {Ramp::korvish, 0.0, {0, 0, 0}},
           {Ramp::korvish, 0.5, {0, 127, 128}},
           {Ramp::korvish, 1.0, {255, 0, 0}},
       }) {
    Rgb got = gk::cli::ramp_colour(c.ramp, c.t);
    EXPECT_EQ(got, c.want) << c.t << ": " << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
  EXPECT_EQ(gk::cli::hex_colour({33, 145, 140}), "#21918c");
}

// --- ordering ----------------------------------------------------------------------

CountBlock square(std::vector<std::string> words, std::vector<std::int64_t> counts) {
  CountBlock block;
  block.rows = std::move(words);
  block.columns = block.rows;
  block.counts = std::move(counts);
  return block;
}

TEST(HeatmapOrder, FrequencySortsByRowAndColumnTotalsAndMovesCellsAlong) {
  // Totals, row plus column: p 1+1 = 2, q 1+9+1+0 = 11, r 9+0 = 9.
  CountBlock block = square({"p", "q", "r"}, {0, 1, 0,  //
                                              1, 0, 0,  //
                                              0, 9, 0});
  CountBlock sorted = gk::cli::ordered(block, Order::frequency);
  EXPECT_EQ(sorted.rows, (std::vector<std::string>{"q", "r", "p"}));
  EXPECT_EQ(sorted.columns, sorted.rows);
  // Each cell keeps its count: r lists q 9 times, now row 1, column 0.
  EXPECT_EQ(sorted.counts, (std::vector<std::int64_t>{0, 0, 1,  //
                                                      9, 0, 0,  //
                                                      1, 0, 0}));
  EXPECT_EQ(gk::cli::ordered(block, Order::vocabulary).counts, block.counts);
}

TEST(HeatmapOrder, ClusterPutsWordsOfOneGroupTogether) {
  // Two groups interleaved in the vocabulary: a, c, e go together, and b, d,
  // f; across the groups only single counts. Within a group the pairs differ
  // in strength, so the tree is fully set: a-c join first, then e; d-f, then
  // b, whose cluster comes first as b is the earlier word.
  const std::vector<std::string> words = {"a", "b", "c", "d", "e", "f"};
  std::vector<std::int64_t> counts(36, 1);
  auto set = [&](int i, int j, std::int64_t v) { counts[i * 6 + j] = counts[j * 6 + i] = v; };
  for (int i = 0; i < 6; ++i) counts[i * 6 + i] = 0;
  set(0, 2, 400);  // a-c
  set(0, 4, 60);   // a-e
  set(2, 4, 60);   // c-e
  set(3, 5, 300);  // d-f
  set(1, 3, 50);   // b-d
  set(1, 5, 50);   // b-f
  CountBlock clustered = gk::cli::ordered(square(words, counts), Order::cluster);
  EXPECT_EQ(clustered.rows, (std::vector<std::string>{"a", "c", "e", "b", "d", "f"}));
  EXPECT_EQ(clustered.at(0, 1), 400);  // a, c
  EXPECT_EQ(clustered.at(4, 5), 300);  // d, f
  EXPECT_EQ(clustered.at(0, 3), 1);    // a, b

  // 1 and 3 go together; rows without counts are equally far from all and
  // keep their order around them, and a block without counts keeps its order.
  std::vector<std::int64_t> lonely(16, 0);
  lonely[1 * 4 + 3] = lonely[3 * 4 + 1] = 5;
  EXPECT_EQ(gk::cli::cluster_order(lonely, 4), (std::vector<std::size_t>{0, 1, 3, 2}));
  EXPECT_EQ(gk::cli::cluster_order(std::vector<std::int64_t>(9, 0), 3),
            (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_TRUE(gk::cli::cluster_order({}, 0).empty());
}

// --- the picture -------------------------------------------------------------------

// Texts of the SVG's text elements of one class, in document order.
std::vector<std::string> texts(const std::string& svg, const std::string& role) {
  std::vector<std::string> out;
  std::regex element("<text [^>]*class=\"" + role + "\"[^>]*>([^<]*)</text>");
  for (std::sregex_iterator it(svg.begin(), svg.end(), element), end; it != end; ++it)
    out.push_back((*it)[1]);
  return out;
}

std::array<int, 3> rgb(Rgb c) { return {c.r, c.g, c.b}; }

struct Point {
  std::uint32_t x, y;
};

Point cell_centre(const gk::cli::HeatmapLayout& layout, std::uint32_t cell, int row, int column) {
  return {static_cast<std::uint32_t>(layout.cells.x) + column * cell + cell / 2,
          static_cast<std::uint32_t>(layout.cells.y) + row * cell + cell / 2};
}

class HeatmapPicture : public ::testing::Test {
 protected:
  // A 3 x 3 block with known counts: largest 255, 15 and 3 on the quarters
  // of the log scale.
  CountBlock block = square({"jury", "court", "trial"}, {0, 255, 15,  //
                                                        3, 0, 0,     //
                                                        15, 0, 0});
  gk::cli::HeatmapStyle style{.cell = 20, .title = "g.txt: words 1\u20133 against 1\u20133"};
  TempDir dir;
};

TEST_F(HeatmapPicture, SvgHasTheWordsTheTitleAndTheBarsEnds) {
  gk::cli::render_heatmap(block, style, dir / "h.svg");
  std::string svg = read_file(dir / "h.svg");
  ASSERT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_EQ(texts(svg, "title"), (std::vector<std::string>{"g.txt: words 1\u20133 against 1\u20133"}));
  EXPECT_EQ(texts(svg, "row-label"), block.rows);
  EXPECT_EQ(texts(svg, "column-label"), block.columns);
  auto ticks = texts(svg, "bar-tick");
  ASSERT_GE(ticks.size(), 2u);
  EXPECT_EQ(ticks.front(), "0");
  EXPECT_EQ(ticks.back(), "255");
  EXPECT_EQ(texts(svg, "bar-caption"), (std::vector<std::string>{"count (log scale)"}));
  // Each counted cell a square in its colour, with its words and count.
  EXPECT_NE(svg.find("width=\"20\" height=\"20\" fill=\"#fde725\"><title>jury, court: 255</title>"),
            std::string::npos);
  EXPECT_NE(svg.find("width=\"20\" height=\"20\" fill=\"#21918c\"><title>trial, jury: 15</title>"),
            std::string::npos);
  EXPECT_NE(svg.find("width=\"20\" height=\"20\" fill=\"#3b528b\"><title>court, jury: 3</title>"),
            std::string::npos);

  style.scale = Scale::linear;
  gk::cli::render_heatmap(block, style, dir / "l.SVG");
  std::string linear = read_file(dir / "l.SVG");
  EXPECT_EQ(texts(linear, "bar-caption"), (std::vector<std::string>{"count (linear scale)"}));
  EXPECT_EQ(texts(linear, "bar-tick"), (std::vector<std::string>{"0", "100", "200", "255"}));
}

TEST_F(HeatmapPicture, PngCellsBarAndLabelsAreWhereTheLayoutSays) {
  struct Case {
    Ramp ramp;
    Rgb none, quarter, half, top;
  };
  for (const Case& c : std::vector<Case>{
           {Ramp::viridis, {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {253, 231, 37}},
           {Ramp::korvish, {0, 0, 0}, {0, 0, 191}, {0, 127, 128}, {255, 0, 0}},
       }) {
    style.ramp = c.ramp;
    auto layout = gk::cli::render_heatmap(block, style, dir / "h.png");
    auto png = gk::testing::read_png(dir / "h.png");
    ASSERT_TRUE(png.ok);
    EXPECT_TRUE(png.stored_as_rgb8);
    EXPECT_EQ(png.width, layout.width);
    EXPECT_EQ(png.height, layout.height);
    EXPECT_EQ(layout.cells.width, 60);  // square cells: 3 x 20 both ways
    EXPECT_EQ(layout.cells.height, 60);
    struct Cell {
      int row, column;
      Rgb want;
    };
    for (const Cell& cell : std::vector<Cell>{{0, 0, c.none},
                                              {0, 1, c.top},
                                              {0, 2, c.half},
                                              {1, 0, c.quarter},
                                              {2, 0, c.half},
                                              {2, 2, c.none}}) {
      Point p = cell_centre(layout, style.cell, cell.row, cell.column);
      EXPECT_EQ(png.at(p.x, p.y), rgb(cell.want)) << cell.row << "," << cell.column;
    }
    // The bar: the largest colour at its top, the colour of 0 at its bottom.
    auto bar_x = static_cast<std::uint32_t>(layout.bar.x + layout.bar.width / 2);
    EXPECT_EQ(png.at(bar_x, static_cast<std::uint32_t>(layout.bar.y)), rgb(c.top));
    EXPECT_EQ(png.at(bar_x, static_cast<std::uint32_t>(layout.bar.bottom() - 1)), rgb(c.none));
  }
  // Text is drawn: dark pixels left of each row, none in the white margin.
  auto layout = gk::cli::heatmap_layout(block, style);
  auto png = gk::testing::read_png(dir / "h.png");
  for (int row = 0; row < 3; ++row) {
    int dark = 0;
    Point centre = cell_centre(layout, style.cell, row, 0);
    for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(layout.cells.x); ++x)
      for (std::uint32_t y = centre.y - 6; y <= centre.y + 6; ++y)
        if (png.at(x, y)[0] < 128) ++dark;
    EXPECT_GT(dark, 10) << block.rows[row];
  }
  EXPECT_EQ(png.at(2, png.height - 2), (std::array<int, 3>{255, 255, 255}));
}

TEST(HeatmapOrder, CountsNearTheTopOfSixtyFourBitsOrderAndMarkTheBarExactly) {
  // A row and its column of 5e18 total 1e19, past what 64 signed bits hold:
  // the pair still comes before a pair of tens.
  TempDir dir;
  write_file(dir / "g.txt",
             "small,<START>,tiny,10,<END>\n"
             "tiny,<START>,small,10,<END>\n"
             "big,<START>,huge,5000000000000000000,<END>\n"
             "huge,<START>,big,5000000000000000000,<END>\n");
  CountBlock block = gk::cli::block_from_graph_file(dir / "g.txt", 4);
  EXPECT_EQ(gk::cli::ordered(block, Order::frequency).rows,
            (std::vector<std::string>{"big", "huge", "small", "tiny"}));

  // The linear bar's steps stop below the largest count instead of stepping
  // past the type; each mark is a count between 0 and the largest, rising.
  struct Case {
    std::int64_t largest;
    Scale scale;
    std::vector<std::string> ticks;
  };
  for (const Case& c : std::vector<Case>{
           {INT64_MAX, Scale::linear, {"0", "5,000,000,000,000,000,000", "9,223,372,036,854,775,807"}},
           {5'000'000'000'000'000'000, Scale::linear,
            {"0", "2,000,000,000,000,000,000", "4,000,000,000,000,000,000", "5,000,000,000,000,000,000"}},
       }) {
    CountBlock one = square({"top", "low"}, {c.largest, 10, 10, 0});
    gk::cli::HeatmapStyle style{.cell = 20, .scale = c.scale, .title = "t"};
    gk::cli::render_heatmap(one, style, dir / "h.svg");
    EXPECT_EQ(texts(read_file(dir / "h.svg"), "bar-tick"), c.ticks) << c.largest;
  }
}

TEST(HeatmapLayout, SmallCellsStaySquareAndLabelEveryFewWords) {
  CountBlock block;
  for (int i = 0; i < 200; ++i) block.rows.push_back("w" + std::to_string(i));
  block.columns = block.rows;
  block.counts.assign(200 * 200, 1);
  gk::cli::HeatmapStyle style{.cell = 2};
  auto layout = gk::cli::heatmap_layout(block, style);
  EXPECT_EQ(layout.cells.width, 400);
  EXPECT_EQ(layout.cells.height, 400);
  EXPECT_EQ(layout.label_size, 7);
  EXPECT_EQ(layout.label_every, 5u);  // 7 pixels of text, and some room, over 2-pixel cells
  std::string svg = gk::cli::heatmap_svg(block, style);
  auto rows = texts(svg, "row-label");
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows[1], "w5");
}

TEST(HeatmapFile, FailsClearlyAndLeavesNothing) {
  TempDir dir;
  CountBlock block = square({"a", "b"}, {0, 1, 1, 0});
  gk::cli::HeatmapStyle style;
  EXPECT_THROW(gk::cli::render_heatmap(block, style, dir / "none/h.png"), gk::cli::Failure);
  EXPECT_THROW(gk::cli::render_heatmap(block, style, dir / "none/h.svg"), gk::cli::Failure);
  style.cell = 20000;
  EXPECT_THROW(gk::cli::render_heatmap(block, style, dir / "h.png"), gk::cli::Failure);
  style.cell = 4;
  EXPECT_THROW(gk::cli::render_heatmap(block, style, dir / "h.gif"), gk::cli::Failure);
  EXPECT_THROW(gk::cli::render_heatmap(CountBlock{}, style, dir / "h.png"), gk::cli::Failure);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace

namespace {

// A drawing that cairo refuses (a move to no number puts its context in
// error) found only once the new file is being written: the earlier file at
// the target stays, a file named "-" is not standard output's and stays too,
// and nothing else is left.
TEST(PngFile, ADrawingFailureKeepsTheEarlierFileAndTouchesNoFileNamedDash) {
  TempDir dir;
  write_file(dir / "h.png", "the earlier heat map");
  write_file(dir / "-", "a file of the user's named dash");
  const gk::cli::Drawing broken = [](gk::cli::Canvas& canvas) {
    canvas.rect({0, 0, 8, 8}, {0, 0, 0});
    canvas.text(std::nan(""), 4, "x", {});
  };
  try {
    gk::cli::write_png(dir / "h.png", 8, 8, broken);
    ADD_FAILURE() << "no failure";
  } catch (const gk::cli::Failure& e) {
    EXPECT_EQ(std::string(e.what()), (dir / "h.png") + ": drawing failed: invalid matrix (not invertible)");
  }
  EXPECT_EQ(read_file(dir / "h.png"), "the earlier heat map");

  // "-": standard output, caught in a file for the test; the failure names
  // it as such.
  const std::string caught = dir / "stdout";
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int into = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(into, 0);
  ::dup2(into, STDOUT_FILENO);
  ::close(into);
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::string message;
  try {
    gk::cli::write_png("-", 8, 8, broken);
  } catch (const gk::cli::Failure& e) {
    message = e.what();
  }
  std::filesystem::current_path(here);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(message, "standard output: drawing failed: invalid matrix (not invertible)");
  EXPECT_EQ(read_file(dir / "-"), "a file of the user's named dash");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"-", "h.png", "stdout"}));
}

}  // namespace
