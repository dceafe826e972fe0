/*
 * Exercises the graph file writer on disk, and the reader on what the writer produced. A graph
 * goes through open, then begin_line, neighbour and end_line for each row, and reaches its final
 * name only through commit. The tests therefore compare the bytes under that name after a commit,
 * a dropped writer and a failed commit. Each one works in its own TempDir, where a directory count
 * of 1 shows that no extra file stays beside the target.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <string>

#include "graph/graph_file.h"
#include "graph/graph_file_reader.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using gk::graph::GraphFileReader;
using gk::graph::GraphFileWriter;
using gk::graph::kMaxGraphField;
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
    // The inner scope destroys the writer with a row still open and no commit, so the checks below
    // see what its destructor leaves behind.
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
  // A commit after a failed open must report failure too, so a caller that checks only commit
  // still learns of it.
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

  // One byte more makes 256, which open itself refuses; the writer is reused here after a
  // successful commit.
  EXPECT_FALSE(w.open(dir / (name + "g")));
  EXPECT_EQ(w.error(), (dir / (name + "g")) + ": File name too long");
}

TEST(GraphFileWriter, FullDiskKeepsTheOldFile) {
  TempDir dir;
  write_file(dir / "g.txt", "previous\n");
  // The size limit is set in a child process so that it cannot affect the other tests. The exit
  // status names the step that went wrong: 2 for open, 3 for a commit that succeeded, 4 for the
  // wrong message.
  int status = gk::testing::run_in_child([&] {
    gk::testing::limit_file_size(4096);
    GraphFileWriter w;
    if (!w.open(dir / "g.txt")) return 2;
    // A row such as "word,<START>,other,0,<END>" takes 27 bytes with its newline, so the loop
    // produces at least 2.7 MB against a limit of 4096 bytes. The loop checks nothing; the failure
    // has to surface in commit.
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

// The writer and the reader share one field limit: a word at the limit
// goes through both, one past it is refused by both (the writer keeps the
// earlier file).
TEST(GraphFileWriter, WordsUpToTheFieldLimitAreWrittenAndReadBack) {
  TempDir dir;
  const std::string at_limit(kMaxGraphField, 'w'), past_limit(kMaxGraphField + 1, 'w');
  GraphFileWriter w;
  ASSERT_TRUE(w.open(dir / "g.txt"));
  w.begin_line(at_limit);
  w.neighbour(at_limit, 9);
  w.end_line();
  ASSERT_TRUE(w.commit()) << w.error();
  GraphFileReader reader(gk::UniqueFd(::open((dir / "g.txt").c_str(), O_RDONLY)), "g.txt");
  std::string row, word;
  std::int64_t count = 0;
  ASSERT_TRUE(reader.next_row(row));
  EXPECT_EQ(row.size(), kMaxGraphField);
  ASSERT_TRUE(reader.next_pair(word, count));
  EXPECT_EQ(word.size(), kMaxGraphField);
  EXPECT_EQ(count, 9);
  // The pairs of a row end with false, and only then does next_row report the end of the file.
  EXPECT_FALSE(reader.next_pair(word, count));
  EXPECT_FALSE(reader.next_row(row));

  // The oversized word is tried first as the row's own word, then as a neighbour. The same writer
  // serves both passes, so open must work again after a refused commit.
  for (bool as_row : {true, false}) {
    write_file(dir / "g.txt", "previous\n");
    ASSERT_TRUE(w.open(dir / "g.txt"));
    w.begin_line(as_row ? past_limit : "a");
    w.neighbour(as_row ? "b" : past_limit, 5);
    w.end_line();
    EXPECT_FALSE(w.commit());
    EXPECT_EQ(w.error(), (dir / "g.txt") + ": a word longer than 4 MiB cannot be written into a graph file");
    EXPECT_EQ(read_file(dir / "g.txt"), "previous\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
  // Written directly, because the writer would refuse this word and the reader's own check would
  // never be reached.
  write_file(dir / "g.txt", past_limit + ",<START>,<END>\n");
  GraphFileReader too_long(gk::UniqueFd(::open((dir / "g.txt").c_str(), O_RDONLY)), "g.txt");
  EXPECT_THROW(too_long.next_row(row), gk::graph::GraphFileError);
}

}  // namespace
