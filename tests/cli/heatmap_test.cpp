#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cli.h"
#include "heatmap.h"
#include "png_read.h"
#include "support/temp_dir.h"

namespace {

using gk::testing::TempDir;
using gk::testing::write_file;
using Rgb = std::array<int, 3>;

// Largest count 255, so that log(1 + c) / log(1 + 255) is 1/4 for 3 and 1/2
// for 15: ramp indices 191 and 383.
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

TEST(HeatmapScale, IsLogarithmicFromZeroToTheLargest) {
  EXPECT_EQ(gk::cli::heat(0, 255), 0.0f);
  EXPECT_EQ(gk::cli::heat(255, 255), 1.0f);
  EXPECT_FLOAT_EQ(gk::cli::heat(15, 255), 0.5f);
  EXPECT_FLOAT_EQ(gk::cli::heat(3, 255), 0.25f);
  EXPECT_EQ(gk::cli::heat(5, 0), 0.0f);  // an all-zero block stays black
}

TEST(HeatmapPng, HasOneSquareOfPixelsPerCellInRampColours) {
  TempDir dir;
  write_file(dir / "g.txt", kGraph);
  auto block = gk::cli::block_from_graph_file(dir / "g.txt", 3);
  gk::cli::render_heatmap(block, 2, dir / "h.png");
  auto png = gk::testing::read_png(dir / "h.png");
  ASSERT_TRUE(png.ok);
  EXPECT_TRUE(png.stored_as_rgb8);
  EXPECT_EQ(png.width, 6u);
  EXPECT_EQ(png.height, 6u);
  struct Pixel {
    std::uint32_t x, y;
    Rgb rgb;
  };
  for (const Pixel& p : std::vector<Pixel>{
           {0, 0, {0, 0, 0}},      // a, a: diagonal, nothing listed
           {2, 0, {255, 0, 0}},    // a, b: the largest count is red
           {3, 1, {255, 0, 0}},    // the same cell, its other corner
           {4, 1, {0, 127, 128}},  // a, c: 15
           {0, 2, {0, 0, 191}},    // b, a: 3
           {5, 5, {0, 0, 0}},      // c lists nothing
       })
    EXPECT_EQ(png.at(p.x, p.y), p.rgb) << p.x << "," << p.y;
}

TEST(HeatmapPng, AnUnwritableFileFailsAndLeavesNothing) {
  TempDir dir;
  write_file(dir / "g.txt", kGraph);
  auto block = gk::cli::block_from_graph_file(dir / "g.txt", 3);
  EXPECT_THROW(gk::cli::render_heatmap(block, 2, dir / "none/h.png"), gk::cli::Failure);
  EXPECT_THROW(gk::cli::render_heatmap(block, 20000, dir / "h.png"), gk::cli::Failure);
  EXPECT_FALSE(std::filesystem::exists(dir / "h.png"));
}

}  // namespace
