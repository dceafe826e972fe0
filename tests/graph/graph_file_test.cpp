#include <gtest/gtest.h>

#include <filesystem>

#include "graph/graph_file.h"
#include "support/temp_dir.h"

namespace {

using gk::graph::GraphFileWriter;
using gk::testing::read_file;
using gk::testing::TempDir;
using gk::testing::write_file;

TEST(GraphFileWriter, WritesTheLineForm) {
  TempDir dir;
  GraphFileWriter w;
  ASSERT_TRUE(w.open(dir / "g.txt"));
  w.begin_line("river");
  w.neighbour("bank", 12);
  w.neighbour("water", 7);
  w.end_line();
  w.begin_line("lonely");
  w.end_line();
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(read_file(dir / "g.txt"), "river,<START>,bank,12,water,7,<END>\nlonely,<START>,<END>\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(GraphFileWriter, UncommittedFileLeavesTheOldOneAlone) {
  TempDir dir;
  write_file(dir / "g.txt", "previous\n");
  {
    GraphFileWriter w;
    ASSERT_TRUE(w.open(dir / "g.txt"));
    w.begin_line("half");
  }
  EXPECT_EQ(read_file(dir / "g.txt"), "previous\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(GraphFileWriter, ReportsAFolderThatDoesNotExist) {
  TempDir dir;
  GraphFileWriter w;
  EXPECT_FALSE(w.open(dir / "none/g.txt"));
  EXPECT_EQ(w.error(), (dir / "none/g.txt") + ": No such file or directory");
  EXPECT_FALSE(w.commit());
}

}  // namespace
