#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "context/sample_index.h"

namespace {

using gk::context::SampleIndex;

// Adds the words as the job does: each read from a buffer whose bytes after
// the word are not zero, each written into its own 50-byte slot.
class Indexed {
 public:
  explicit Indexed(const std::vector<std::string>& words) : slots_(words.size()) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      std::string source = words[i] + std::string(SampleIndex::kReadable, 'Z');
      slots_[i].fill('Y');
      index.add({source.data(), words[i].size()}, slots_[i].data());
    }
    index.finish();
  }
  const char* slot(std::size_t i) const { return slots_[i].data(); }
  std::vector<uint32_t> positions_of(std::string_view word) const {
    uint32_t r = index.find(word);
    if (r == SampleIndex::kNone) return {};
    auto p = index.positions(r);
    return {p.begin(), p.end()};
  }

  SampleIndex index;

 private:
  std::vector<std::array<char, 50>> slots_;
};

// Every distinct word once, sorted by before().
std::vector<std::string> in_order(const SampleIndex& index) {
  std::vector<uint32_t> numbers(index.distinct());
  for (uint32_t w = 0; w < index.distinct(); ++w) numbers[w] = w;
  std::sort(numbers.begin(), numbers.end(), [&](uint32_t a, uint32_t b) { return index.before(a, b); });
  std::vector<std::string> words;
  for (uint32_t w : numbers) words.emplace_back(index.word(w));
  return words;
}

TEST(SampleIndex, OrdersLikeStrcmpAndPositionsAscend) {
  // strcmp order: a prefix first, bytes above 0x7f after every ASCII byte;
  // words of 15, 16 and 17 bytes sharing their first bytes.
  const std::string p15 = "abcdefghijklmno", p16 = p15 + "p", p17 = p16 + "q";
  std::vector<std::string> words = {"b", "\xe9t\xe9", "ab", "a", p17, "b", "[block_id=1]",
                                    "ab", p16, "b", p15, p17 + "r" + std::string(30, 's')};
  Indexed x(words);
  const SampleIndex& index = x.index;

  ASSERT_EQ(index.size(), words.size());
  EXPECT_EQ(in_order(index), (std::vector<std::string>{"[block_id=1]", "a", "ab", p15, p16, p17, words[11], "b",
                                                "\xe9t\xe9"}));
  for (uint32_t p = 0; p < index.size(); ++p) {
    EXPECT_EQ(index.word(index.numbers()[p]), words[p]);
    EXPECT_STREQ(x.slot(p), words[p].c_str());
  }

  EXPECT_EQ(x.positions_of("b"), (std::vector<uint32_t>{0, 5, 9}));
  EXPECT_EQ(x.positions_of("ab"), (std::vector<uint32_t>{2, 7}));
  EXPECT_EQ(x.positions_of(p16), (std::vector<uint32_t>{8}));
  EXPECT_EQ(x.positions_of(p17), (std::vector<uint32_t>{4}));
  EXPECT_EQ(index.find("c"), SampleIndex::kNone);
  EXPECT_EQ(index.find("ab "), SampleIndex::kNone);
  EXPECT_EQ(index.find(p17 + "x"), SampleIndex::kNone);
}

TEST(SampleIndex, KeepsEveryWordAcrossTableGrowth) {
  // Far more distinct words than the first bucket table holds.
  std::vector<std::string> words;
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 20000; ++i) words.push_back("w" + std::to_string(i * 7919 % 20000));
  Indexed x(words);
  ASSERT_EQ(x.index.distinct(), 20000u);
  for (uint32_t p = 0; p < 20000; ++p)
    ASSERT_EQ(x.positions_of(words[p]), (std::vector<uint32_t>{p, p + 20000})) << words[p];
}

TEST(SampleIndex, EmptySampleFindsNothing) {
  Indexed x({});
  EXPECT_EQ(x.index.size(), 0u);
  EXPECT_EQ(x.index.find(""), SampleIndex::kNone);
  EXPECT_EQ(x.index.find("a"), SampleIndex::kNone);
}

}  // namespace
