// A graph file made by hand, or merged from several runs, may list a
// neighbour twice on one line. A look-up finds the first listing, and every
// view of the file shows that one: neighbours, the heat map, the report.

#include <gtest/gtest.h>

#include <string>

#include "run_tool.h"
#include "support/temp_dir.h"

namespace {

using gk::testing::read_file;
using gk::testing::run_tool;
using gk::testing::TempDir;
using gk::testing::write_file;

TEST(RepeatedNeighbour, EveryViewShowsTheFirstListing) {
  TempDir dir;
  const std::string cwd = dir.path().string();
  write_file(dir / "g.txt", "a,<START>,b,9,b,5,<END>\nb,<START>,a,3,<END>\n");

  auto neighbours = run_tool({"neighbours", "a", "--graph", "g.txt"}, cwd);
  EXPECT_EQ(neighbours.status, 0) << neighbours.err;
  EXPECT_EQ(neighbours.out, "rank  word  count\n   1  b         9\n   2  b         5\n");

  auto heatmap = run_tool({"heatmap", "--graph", "g.txt", "--out", "h.svg"}, cwd);
  EXPECT_EQ(heatmap.status, 0) << heatmap.err;
  EXPECT_NE(heatmap.out.find("largest count 9)"), std::string::npos) << heatmap.out;
  const std::string svg = read_file(dir / "h.svg");
  EXPECT_NE(svg.find("<title>a, b: 9</title>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("<title>b, a: 3</title>"), std::string::npos) << svg;

  // The page's heat map shows the counts of its block on hover: row a, then row b.
  auto report = run_tool({"report", "--graph", "g.txt", "--out", "r.html", "--heatmap-words", "2"}, cwd);
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_NE(read_file(dir / "r.html").find(",\"words\":[0,1],\"counts\":[0,9,3,0]}"), std::string::npos);
}

}  // namespace
