#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
  // A file size limit in a child process stands in for a full disk.
  TempDir dir;
  write_file(dir / "g.txt", "previous\n");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    GraphFileWriter w;
    if (!w.open(dir / "g.txt")) _exit(2);
    for (int i = 0; i < 100'000; ++i) {
      w.begin_line("word");
      w.neighbour("other", i);
      w.end_line();
    }
    if (w.commit()) _exit(3);
    _exit(w.error() == (dir / "g.txt") + ": File too large" ? 0 : 4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dir / "g.txt"), "previous\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
