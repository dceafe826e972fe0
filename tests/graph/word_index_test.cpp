#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graph/word_index.h"
#include "support/temp_dir.h"

namespace {

using gk::graph::WordIndex;
using gk::testing::TempDir;
using gk::testing::write_file;

WordIndex vocabulary;  // 5 MB: static, as in the jobs

TEST(WordIndex, FindsEveryLengthAndOnlyTheFindableEntries) {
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

TEST(WordIndex, RefusesWordsBeyondItsStore) {
  TempDir dir;
  const std::string word(3 << 20, 'w');
  write_file(dir / "v", "a," + word + "," + word + ",");
  EXPECT_EQ(vocabulary.load((dir / "v").c_str(), 3, 3, 3).reason, "vocabulary words longer than 4 MiB in all");
  ASSERT_FALSE(vocabulary.load((dir / "v").c_str(), 2, 2, 2));  // one such word fits
  EXPECT_EQ(vocabulary.find(word), 1);
}

// The store holds 4 MiB of words in all: words that fill it exactly are
// kept whole, one byte more is refused.
TEST(WordIndex, WordsThatFillTheStoreExactlyAreKept) {
  constexpr std::size_t kHalf = std::size_t{2} << 20;
  struct Case {
    std::vector<std::size_t> sizes;
    bool kept;
  };
  const Case cases[] = {
      {{kHalf, kHalf}, true},
      {{kHalf - 1, kHalf, 1}, true},
      {{kHalf, kHalf + 1}, false},
      {{kHalf - 1, kHalf, 1, 1}, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string list, trace;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      words.emplace_back(c.sizes[i], static_cast<char>('a' + i));
      list += words.back() + ",";
      trace += std::to_string(c.sizes[i]) + " ";
    }
    SCOPED_TRACE(trace);
    write_file(dir / "v", list);
    const auto n = static_cast<int32_t>(words.size());
    const gk::output::Refusal why = vocabulary.load((dir / "v").c_str(), n, n, n);
    if (!c.kept) {
      EXPECT_EQ(why.reason, "vocabulary words longer than 4 MiB in all");
      continue;
    }
    ASSERT_FALSE(why) << why.reason;
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(vocabulary.word(i).size(), words[i].size());
      EXPECT_EQ(vocabulary.find(words[i]), i);
    }
  }
}

}  // namespace
