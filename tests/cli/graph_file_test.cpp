#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "graph_file_reader.h"
#include "support/temp_dir.h"

namespace {

using gk::cli::GraphLine;
using gk::cli::WordCount;
using gk::testing::TempDir;
using gk::testing::write_file;

TEST(GraphLineParse, ReadsTheRowWordAndItsPairs) {
  GraphLine line;
  ASSERT_TRUE(gk::cli::parse_graph_line("river,<START>,bank,12,water,7,<END>", line));
  EXPECT_EQ(line.word, "river");
  EXPECT_EQ(line.neighbours, (std::vector<WordCount>{{"bank", 12}, {"water", 7}}));

  ASSERT_TRUE(gk::cli::parse_graph_line("fish,<START>,<END>", line));
  EXPECT_EQ(line.word, "fish");
  EXPECT_TRUE(line.neighbours.empty());

  // Context tables count markers like words.
  ASSERT_TRUE(gk::cli::parse_graph_line("cat,<START>,[block_id=1],9,<doc_id=2>,5,<END>", line));
  EXPECT_EQ(line.neighbours, (std::vector<WordCount>{{"[block_id=1]", 9}, {"<doc_id=2>", 5}}));
}

TEST(GraphLineParse, RejectsLinesOutOfForm) {
  for (const char* text :
       {"", "river", "river,<START>", "river,<START>,bank,<END>", "river,<START>,bank,x1,<END>",
        "river,<START>,bank,12", "river,<END>,<START>", "river,<START>,bank,12,<END>,",
        ",<START>,<END>", "river,<START>,,12,<END>", "river,<START>,bank,,<END>",
        "river,<START>,bank,12 ,<END>"}) {
    GraphLine line;
    EXPECT_FALSE(gk::cli::parse_graph_line(text, line)) << '"' << text << '"';
  }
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
  } catch (const gk::cli::Failure& e) {
    EXPECT_EQ(e.what(), dir / "g.txt" + ":2: not a graph file line");
  }
  try {
    gk::cli::GraphFileReader reader(dir / "none.txt");
    ADD_FAILURE() << "a missing file was opened";
  } catch (const gk::cli::Failure& e) {
    EXPECT_EQ(e.what(), dir / "none.txt" + ": No such file or directory");
  }
}

}  // namespace
