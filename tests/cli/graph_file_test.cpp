#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/cli.h"
#include "jobs/graph_input.h"
#include "support/temp_dir.h"

namespace {

using gk::cli::GraphLine;
using gk::cli::WordCount;
using gk::testing::TempDir;
using gk::testing::write_file;

// The line of word in a file holding text, or nullopt; a Failure passes.
std::optional<GraphLine> line_of(const std::string& text, const std::string& word) {
  TempDir dir;
  write_file(dir / "g.txt", text);
  return gk::cli::find_graph_line(dir / "g.txt", word);
}

TEST(GraphFileReader, ReadsTheRowWordAndItsPairs) {
  auto line = line_of("river,<START>,bank,12,water,7,<END>\n", "river");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->neighbours, (std::vector<WordCount>{{"bank", 12}, {"water", 7}}));

  line = line_of("fish,<START>,<END>", "fish");  // no line feed at the end of the file
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->neighbours.empty());

  // Context tables count markers like words.
  line = line_of("cat,<START>,[block_id=1],9,<doc_id=2>,5,<END>\n", "cat");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->neighbours, (std::vector<WordCount>{{"[block_id=1]", 9}, {"<doc_id=2>", 5}}));
}

TEST(GraphFileReader, RejectsLinesOutOfForm) {
  // Each as the first line, looked up past it: the reader must read it whole.
  for (const std::string& text : std::vector<std::string>{
           "\n", "river\n", "river,<START>\n", "river,<START>,bank,<END>\n", "river,<START>,bank,x1,<END>\n",
        "river,<START>,bank,12\n", "river,<END>,<START>\n", "river,<START>,bank,12,<END>,\n",
        "river,<START>,bank,,<END>\n", "river,<START>,,<END>\n",
        "river,<START>,bank,12 ,<END>\n", "river,<START>,bank,12,<END>x\n",
        "river,<START>,bank,12,<END>\nsea\n", "river,<START>," + std::string(gk::graph::kMaxGraphField + 1, 'w') + ",1,<END>\n"}) {
    try {
      line_of(text + "zz,<START>,<END>\n", "zz");
      ADD_FAILURE() << "passed over: \"" << text.substr(0, 60) << '"';
    } catch (const std::runtime_error& e) {  // the library reader's error
      EXPECT_TRUE(std::string(e.what()).ends_with(": not a graph file line")) << e.what();
    }
  }
}

// The jobs write empty words: a vocabulary entry the file did not fill as a
// row word, a sample item that begins with a NUL byte as a neighbour. Such
// lines are graph file lines.
TEST(GraphFileReader, ReadsEmptyWords) {
  TempDir dir;
  write_file(dir / "g.txt",
             "river,<START>,bank,12,<END>\n,<START>,<END>\nsea,<START>,river,5,,4,<END>\nb,<START>,,5,<END>\n");
  auto sea = gk::cli::find_graph_line(dir / "g.txt", "sea");
  ASSERT_TRUE(sea);
  EXPECT_EQ(sea->neighbours, (std::vector<WordCount>{{"river", 5}, {"", 4}}));
  auto empty = gk::cli::find_graph_line(dir / "g.txt", "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->neighbours.empty());
  auto b = gk::cli::find_graph_line(dir / "g.txt", "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->neighbours, (std::vector<WordCount>{{"", 5}}));
}

TEST(GraphFileReader, FindsTheFirstLineOfAWord) {
  TempDir dir;
  write_file(dir / "g.txt",
             "river,<START>,bank,12,<END>\nbank,<START>,<END>\nriver,<START>,sea,99,<END>\n");
  auto river = gk::cli::find_graph_line(dir / "g.txt", "river");
  ASSERT_TRUE(river);
  EXPECT_EQ(river->neighbours, (std::vector<WordCount>{{"bank", 12}}));
  EXPECT_FALSE(gk::cli::find_graph_line(dir / "g.txt", "sea"));
  EXPECT_FALSE(gk::cli::find_graph_line(dir / "g.txt", "Bank"));
}

TEST(GraphFileReader, NamesTheFileAndLineOfAFault) {
  TempDir dir;
  write_file(dir / "g.txt", "river,<START>,<END>\nbank,12,<END>\nsea,<START>,<END>\n");
  try {
    gk::cli::find_graph_line(dir / "g.txt", "sea");
    ADD_FAILURE() << "a broken line was passed over";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), dir / "g.txt" + ":2: not a graph file line");
  }
  try {
    gk::cli::open_graph_file(dir / "none.txt");
    ADD_FAILURE() << "a missing file was opened";
  } catch (const gk::cli::Failure& e) {
    EXPECT_EQ(e.what(), dir / "none.txt" + ": No such file or directory");
  }
}

TEST(GraphFileReader, ComesBackToALineAcrossBufferBoundaries) {
  // A line longer than the reader's buffer, read twice from its first pair.
  TempDir dir;
  std::string text = "a,<START>,";
  for (int i = 0; i < 20000; ++i) text += "w" + std::to_string(i) + "," + std::to_string(i) + ",";
  write_file(dir / "g.txt", "x,<START>,y,1,<END>\n" + text + "<END>\n");
  auto reader = gk::cli::open_graph_file(dir / "g.txt");
  std::string word;
  ASSERT_TRUE(reader.next_row(word));
  ASSERT_TRUE(reader.next_row(word));
  ASSERT_EQ(word, "a");
  auto mark = reader.pairs_start();
  for (int pass = 0; pass < 2; ++pass) {
    std::int64_t count = -1;
    int n = 0;
    for (std::string w; reader.next_pair(w, count); ++n)
      ASSERT_EQ(w, "w" + std::to_string(n));
    EXPECT_EQ(n, 20000);
    EXPECT_EQ(count, 19999);
    reader.rewind(mark);
  }
}

}  // namespace
