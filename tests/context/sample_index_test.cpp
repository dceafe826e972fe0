#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/sample_index.h"

namespace {

using gk::context::SampleIndex;

std::vector<uint32_t> positions_of(const SampleIndex& index, std::string_view word) {
  uint32_t r = index.find(word);
  if (r == SampleIndex::kNone) return {};
  auto p = index.positions(r);
  return {p.begin(), p.end()};
}

TEST(SampleIndex, RanksFollowStrcmpAndPositionsAscend) {
  // strcmp order: a prefix first, bytes above 0x7f after every ASCII byte.
  std::vector<std::string> words = {"b", "\xe9t\xe9", "ab", "a", "b", "[block_id=1]", "ab", "b"};
  SampleIndex index;
  for (const auto& w : words) index.add(w);
  index.finish();

  ASSERT_EQ(index.size(), words.size());
  ASSERT_EQ(index.distinct(), 5u);
  std::vector<std::string> by_rank;
  for (uint32_t r = 0; r < index.distinct(); ++r) by_rank.emplace_back(index.word(r));
  EXPECT_EQ(by_rank, (std::vector<std::string>{"[block_id=1]", "a", "ab", "b", "\xe9t\xe9"}));
  for (uint32_t p = 0; p < index.size(); ++p) EXPECT_EQ(index.word(index.rank_at(p)), words[p]);

  EXPECT_EQ(positions_of(index, "b"), (std::vector<uint32_t>{0, 4, 7}));
  EXPECT_EQ(positions_of(index, "ab"), (std::vector<uint32_t>{2, 6}));
  EXPECT_EQ(index.find("c"), SampleIndex::kNone);
  EXPECT_EQ(index.find("ab "), SampleIndex::kNone);
}

TEST(SampleIndex, KeepsEveryWordAcrossTableGrowth) {
  // Far more distinct words than the first bucket table holds.
  std::vector<std::string> words;
  for (int i = 0; i < 20000; ++i) words.push_back("w" + std::to_string(i * 7919 % 20000));
  SampleIndex index;
  for (const auto& w : words) index.add(w);
  for (const auto& w : words) index.add(w);
  index.finish();
  ASSERT_EQ(index.distinct(), 20000u);
  for (uint32_t r = 1; r < index.distinct(); ++r) ASSERT_LT(index.word(r - 1), index.word(r));
  for (uint32_t p = 0; p < 20000; ++p) {
    ASSERT_EQ(positions_of(index, words[p]), (std::vector<uint32_t>{p, p + 20000})) << words[p];
  }
}

TEST(SampleIndex, EmptySampleFindsNothing) {
  SampleIndex index;
  index.finish();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.find(""), SampleIndex::kNone);
  EXPECT_EQ(index.find("a"), SampleIndex::kNone);
}

}  // namespace
