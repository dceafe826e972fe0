#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "graph/graph_file.h"
#include "support/child_process.h"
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

TEST(GraphFileWriter, NamesUpToTheFileSystemLimitWork) {
  TempDir dir;
  const std::string name(255, 'g');  // NAME_MAX: no room for a suffix
  GraphFileWriter w;
  ASSERT_TRUE(w.open(dir / name)) << w.error();
  w.begin_line("a");
  w.end_line();
  ASSERT_TRUE(w.commit()) << w.error();
  EXPECT_EQ(read_file(dir / name), "a,<START>,<END>\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  EXPECT_FALSE(w.open(dir / (name + "g")));
  EXPECT_EQ(w.error(), (dir / (name + "g")) + ": File name too long");
}

TEST(GraphFileWriter, FullDiskKeepsTheOldFile) {
  TempDir dir;
  write_file(dir / "g.txt", "previous\n");
  int status = gk::testing::run_in_child([&] {
    gk::testing::limit_file_size(4096);
    GraphFileWriter w;
    if (!w.open(dir / "g.txt")) return 2;
    for (int i = 0; i < 100'000; ++i) {
      w.begin_line("word");
      w.neighbour("other", i);
      w.end_line();
    }
    if (w.commit()) return 3;
    return w.error() == (dir / "g.txt") + ": File too large" ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(dir / "g.txt"), "previous\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
