#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "corpus_files.h"
#include "support/temp_dir.h"
#include "vocab.h"

namespace {

using gk::cli::TokenCounter;
using gk::cli::WordCount;
using gk::testing::read_file;
using gk::testing::TempDir;
using gk::testing::write_file;
using Words = std::vector<WordCount>;

TEST(TokenCounter, CountsOnlyItemsThatCanBeVocabularyWords) {
  TokenCounter counter;
  const std::string w24(24, 'w'), w25(25, 'w');
  for (const std::string& item : std::vector<std::string>{
           "cat", "<doc_id=3>", "[block_id=1]", "[vorn_id=2]", "", "1st", "Cat", "cat", "-x",
           "\nnext", w24, w25})
    counter.add(item);
  EXPECT_EQ(counter.tokens(), 4);
  EXPECT_EQ(counter.distinct(), 3u);
  EXPECT_EQ(counter.most_frequent(10), (Words{{"cat", 2}, {"Cat", 1}, {w24, 1}}));
}

TEST(TokenCounter, RanksByCountThenByteOrderWhateverTheInputOrder) {
  const std::vector<std::string> items = {"pear", "fig", "apple", "fig", "kiwi", "pear", "date",
                                          "fig", "apple", "pear"};
  Words expected = {{"fig", 3}, {"pear", 3}, {"apple", 2}, {"date", 1}};
  for (bool reversed : {false, true}) {
    TokenCounter counter;
    if (reversed)
      for (auto it = items.rbegin(); it != items.rend(); ++it) counter.add(*it);
    else
      for (const auto& i : items) counter.add(i);
    EXPECT_EQ(counter.most_frequent(4), expected);
    EXPECT_EQ(counter.most_frequent(100).size(), 5u);
    EXPECT_EQ(counter.most_frequent(0), Words{});
  }
}

TEST(TokenCounter, ReadsFilesLikeTheJobs) {
  TempDir dir;
  // An empty item ends the file, as it ends the jobs' reading; a last item
  // without its comma still counts.
  write_file(dir / "a.txt", "<doc_id=1>,[block_id=1],jury,said,jury,,hidden,hidden,");
  write_file(dir / "b.txt", "said,jury,said");
  TokenCounter counter;
  counter.add_file(dir / "a.txt");
  counter.add_file(dir / "b.txt");
  EXPECT_EQ(counter.most_frequent(5), (Words{{"jury", 3}, {"said", 3}}));
  try {
    counter.add_file(dir / "missing.txt");
    ADD_FAILURE() << "a missing file was read";
  } catch (const gk::cli::Failure& e) {
    EXPECT_EQ(e.what(), dir / "missing.txt" + ": No such file or directory");
  }
}

TEST(WordList, IsCommaTerminatedWithoutALineBreak) {
  TempDir dir;
  gk::cli::write_word_list(dir / "v.txt", {{"fig", 3}, {"pear", 3}});
  EXPECT_EQ(read_file(dir / "v.txt"), "fig,pear,");
  gk::cli::write_word_list(dir / "v.txt", {});
  EXPECT_EQ(read_file(dir / "v.txt"), "");
  EXPECT_THROW(gk::cli::write_word_list(dir / "no/such/v.txt", {{"fig", 1}}), gk::cli::Failure);
}

TEST(CorpusFiles, AreNamedAsTheJobsNameThem) {
  EXPECT_EQ(gk::cli::corpus_file_name("out/c_", 3), "out/c_3.txt");
  EXPECT_EQ(gk::cli::corpus_file_name("dir/", 0), "dir/0.txt");
  TempDir dir;
  write_file(dir / "x", "12345");
  write_file(dir / "y", "");
  EXPECT_EQ(gk::cli::total_size({dir / "x", dir / "y"}), 5u);
  EXPECT_THROW(gk::cli::total_size({dir / "z"}), gk::cli::Failure);
}

}  // namespace
