/*
 * Checks which corpus items WordCounter accepts as words, how it ranks them and how it reads them
 * from files. The first two tests pass items straight to add(); the third writes files into a
 * temporary folder and reads them with add_file(), which returns an empty string on success and
 * the error text otherwise.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vocabulary/word_count.h"

namespace {

using gk::testing::TempDir;
using gk::testing::write_file;
using gk::vocab::WordCount;
using gk::vocab::WordCounter;
using Words = std::vector<WordCount>;

TEST(WordCounter, CountsOnlyItemsThatCanBeVocabularyWords) {
  WordCounter counter;
  const std::string w24(24, 'w'), w25(25, 'w');
  for (const std::string& item : std::vector<std::string>{
           "cat", "<doc_id=3>", "[block_id=1]", "[vorn_id=2]", "", "1st", "Cat", "cat", "-x",
           "\nnext", w24, w25, std::string("z\0z", 3)})
    counter.add(item);
  // The five are cat twice, Cat, the 24-letter item and the z item with a zero byte inside: case
  // matters, and 25 letters are too many.
  EXPECT_EQ(counter.tokens(), 5);
  EXPECT_EQ(counter.distinct(), 4u);
  EXPECT_EQ(counter.most_frequent(10),
            (Words{{"cat", 2}, {"Cat", 1}, {w24, 1}, {std::string("z\0z", 3), 1}}));
}

TEST(WordCounter, RanksByCountThenByteOrderWhateverTheInputOrder) {
  const std::vector<std::string> items = {"pear", "fig", "apple", "fig", "kiwi", "pear", "date",
                                          "fig", "apple", "pear"};
  // date and kiwi both occur once, and the limit of 4 falls between them, so byte order alone
  // keeps date.
  Words expected = {{"fig", 3}, {"pear", 3}, {"apple", 2}, {"date", 1}};
  for (bool reversed : {false, true}) {
    WordCounter counter;
    if (reversed)
      for (auto it = items.rbegin(); it != items.rend(); ++it) counter.add(*it);
    else
      for (const auto& i : items) counter.add(i);
    EXPECT_EQ(counter.most_frequent(4), expected);
    EXPECT_EQ(counter.most_frequent(100).size(), 5u);
    EXPECT_EQ(counter.most_frequent(0), Words{});
  }
}

TEST(WordCounter, ReadsFilesLikeTheJobs) {
  TempDir dir;
  // An empty item ends the file, as it ends the jobs' reading; a last item
  // without its comma is what a writer cut short left, and no item (its size
  // is told); an item past the read buffer is no word.
  write_file(dir / "a.txt", "<doc_id=1>,[block_id=1],jury,said,jury,,hidden,hidden");
  write_file(dir / "b.txt", "said," + std::string(3 << 20, 'q') + ",jury,sai");
  WordCounter counter;
  std::size_t unterminated = 99;
  EXPECT_EQ(counter.add_file(dir / "a.txt", &unterminated), "");
  EXPECT_EQ(unterminated, 0u) << "the empty item ended the file first";
  EXPECT_EQ(counter.add_file(dir / "b.txt", &unterminated), "");
  EXPECT_EQ(unterminated, 3u);
  // jury comes twice from a.txt and once from b.txt, said once from each: counts add up over the
  // files.
  EXPECT_EQ(counter.most_frequent(5), (Words{{"jury", 3}, {"said", 2}}));
  EXPECT_EQ(counter.add_file(dir / "missing.txt"), dir / "missing.txt" + ": No such file or directory");
  EXPECT_EQ(counter.add_file(dir.path().string()), dir.path().string() + ": Is a directory");
  EXPECT_EQ(counter.tokens(), 5) << "a failed file counts nothing";
}

}  // namespace
