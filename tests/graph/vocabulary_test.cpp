#include <gtest/gtest.h>

#include <string>

#include "graph/vocabulary.h"
#include "support/temp_dir.h"

namespace {

using gk::graph::Vocabulary;
using gk::testing::TempDir;
using gk::testing::write_file;

Vocabulary vocabulary;  // 5 MB: static, as in the jobs

TEST(Vocabulary, FindsEveryLengthAndOnlyTheFindableEntries) {
  // Words of 1 to 40 bytes that share their first bytes, across the 8- and
  // 16-byte key boundaries, with prefixes and extensions that are not words.
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH";
  TempDir dir;
  std::string list;
  for (int n = 1; n <= 40; ++n) list += base.substr(0, n) + ",";
  write_file(dir / "v", list);
  ASSERT_FALSE(vocabulary.load((dir / "v").c_str(), 40, 40, 30));
  for (int n = 1; n <= 40; ++n) {
    EXPECT_EQ(vocabulary.word(n - 1), base.substr(0, n));
    EXPECT_EQ(vocabulary.find(base.substr(0, n)), n <= 30 ? n - 1 : -1) << n;
    EXPECT_EQ(vocabulary.find(base.substr(1, n)), -1) << n;
  }
  EXPECT_EQ(vocabulary.find(""), -1);
  EXPECT_EQ(vocabulary.find(std::string("a\0", 2)), -1);
}

TEST(Vocabulary, RefusesWordsBeyondItsStore) {
  TempDir dir;
  const std::string word(3 << 20, 'w');
  write_file(dir / "v", "a," + word + "," + word + ",");
  EXPECT_EQ(vocabulary.load((dir / "v").c_str(), 3, 3, 3).reason, "vocabulary words longer than 4 MiB in all");
  ASSERT_FALSE(vocabulary.load((dir / "v").c_str(), 2, 2, 2));  // one such word fits
  EXPECT_EQ(vocabulary.find(word), 1);
}

}  // namespace
