#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "graph_korvish.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "text/stop_words.h"

namespace {

using gk::testing::TempDir;
using gk::testing::write_file;

// The stop-word table: its slots, and the bytes of one (an item and its NUL).
constexpr int kSlots = std::extent_v<decltype(stop_words)>;
constexpr std::size_t kSlotBytes = std::extent_v<decltype(stop_words), 1>;

void set_slot(int i, const char* word) { std::strcpy(stop_words[i], word); }

TEST(StopWordsChecker, ExactCaseSensitiveMatchWithinCount) {
  set_slot(0, "The");
  set_slot(1, "them");
  set_slot(2, "the");
  EXPECT_EQ(stop_words_checker("the", 0), 0);
  EXPECT_EQ(stop_words_checker("the", 2), 0);  // neither "The" nor "them"
  EXPECT_EQ(stop_words_checker("the", 3), 1);
  EXPECT_EQ(stop_words_checker("them", 2), 1);
  EXPECT_EQ(stop_words_checker("the", -5), 0);
  // Counts above the table stop at its end.
  EXPECT_EQ(stop_words_checker("the", 1'000'000), 1);
}

struct LoadCase {
  const char* name;
  std::string content;
  std::vector<std::string> items;
};

TEST(StopWordsLoader, ReadsCommaTerminatedItems) {
  const std::vector<LoadCase> cases = {
      {"terminated", "the,and,of,", {"the", "and", "of"}},
      {"last without comma", "the,and", {"the", "and"}},
      {"trailing line break", "the,and,\n", {"the", "and", "\n"}},
      {"empty file", "", {}},
      {"one per line", "the,\nand,\n", {"the", "\nand", "\n"}},
      {"empty items skipped", ",the,,and,", {"the", "and"}},
      {"overlong item skipped", "a," + std::string(kSlotBytes, 'x') + ",b," + std::string(kSlotBytes - 1, 'y') + ",",
       {"a", "b", std::string(kSlotBytes - 1, 'y')}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "list", c.content);
    int32_t n = gk::text::stop_words_loader((dir / "list").c_str());
    ASSERT_EQ(n, static_cast<int32_t>(c.items.size())) << c.name;
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(stop_words[i], c.items[i]) << c.name;
  }
}

TEST(StopWordsLoader, KeepsTheFirst2000Items) {
  TempDir dir;
  std::string list;
  for (int i = 0; i < kSlots + 100; ++i) list += "w" + std::to_string(i) + ",";
  write_file(dir / "list", list);
  ASSERT_EQ(gk::text::stop_words_loader((dir / "list").c_str()), kSlots);
  EXPECT_EQ(stop_words[kSlots - 1], "w" + std::to_string(kSlots - 1));
}

TEST(StopWordsLoader, MissingFileIsToldApartFromEmptyList) {
  TempDir dir;
  errno = 0;
  EXPECT_EQ(gk::text::stop_words_loader((dir / "missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(StopWordsLoader, UnreadablePathsGiveMinusOneAndTheReason) {
  TempDir dir;
  write_file(dir / "file", "the,");
  struct Case {
    std::string path;
    int error;
  };
  const std::vector<Case> cases = {
      {dir.path().string(), EISDIR},  // opens, but read() fails
      {dir / "file/list", ENOTDIR},
      {dir / std::string(300, 'n'), ENAMETOOLONG},
      {dir / (std::string(200, 'd') + "/" + std::string(200, 'd') + "/" + std::string(4000, 'p')),
       ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(gk::text::stop_words_loader(c.path.c_str()), -1) << c.path.substr(0, 80);
    EXPECT_EQ(errno, c.error) << c.path.substr(0, 80);
  }
}

// /dev/zero would be read for ever: a character device is refused at once
// (in a child that an alarm would stop), with its reason.
TEST(StopWordsLoader, CharacterDeviceIsRefused) {
  gk::testing::ChildOutput o = gk::testing::run_in_child_with_output([]() -> int32_t {
    ::alarm(20);
    gk::output::Refusal why;
    errno = 0;
    const int32_t n = gk::text::stop_words_loader("/dev/zero", &why);
    std::printf("%d %s", errno, gk::output::describe("/dev/zero", why).c_str());
    return n;
  });
  ASSERT_TRUE(o.finished) << "the loader did not end";
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.out, std::to_string(EINVAL) +
                       " /dev/zero: a character device is not read as a list (a file, a pipe or a FIFO is)");
}

TEST(StopWordsLoader, ListWithoutReadPermission) {
  // Root reads any file whatever its mode: the check runs in a child that
  // gives up root first.
  TempDir dir;
  write_file(dir / "list", "the,");
  ASSERT_EQ(::chmod((dir / "list").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  int status = gk::testing::run_in_child([&] {
    if (!gk::testing::give_up_root()) return 2;
    errno = 0;
    int32_t n = gk::text::stop_words_loader((dir / "list").c_str());
    return n == -1 && errno == EACCES ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(StopSet, AnswersLikeTheChecker) {
  // Words of mixed lengths, some that cannot be tokens, and duplicates.
  const std::vector<std::string> list = {"the", "a", "of", "and", "The", "abcdefghijklmn",
                                         "abcdefghijklmno", "x1", "the", "\n", "to"};
  for (std::size_t i = 0; i < list.size(); ++i) set_slot(static_cast<int>(i), list[i].c_str());
  const int32_t n = static_cast<int32_t>(list.size()) - 1;  // "to" is outside the count
  gk::text::StopSet set(n);
  std::vector<std::string> probes = list;
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string w(2 + rng() % 13, 'a');
    for (auto& ch : w) ch = static_cast<char>('a' + rng() % 3);
    probes.push_back(w);
  }
  for (const auto& p : probes)
    EXPECT_EQ(set.contains(p), stop_words_checker(p.c_str(), n) == 1) << p;
  // The padded form of the job's tokens gives the same answers, and a piece
  // without a token is passed over as a stop word is.
  for (const auto& p : probes) {
    if (p.size() > 14) continue;
    gk::text::CleanToken token{};
    std::memcpy(token.bytes, p.data(), p.size());
    token.size = p.size();
    EXPECT_EQ(set.passes_over(token), stop_words_checker(p.c_str(), n) == 1) << p;
  }
  EXPECT_TRUE(set.passes_over(gk::text::CleanToken{}));
  EXPECT_FALSE(set.contains(""));
}

// A full list leaves words several slots from home, and many share their
// first 8 bytes: look-ups must still find each and nothing else.
TEST(StopSet, FullListAnswersLikeTheChecker) {
  std::mt19937 rng(11);
  auto word = [&](std::size_t len) {
    std::string w(len, 'a');
    for (auto& ch : w) ch = static_cast<char>('a' + rng() % 4);
    return w;
  };
  for (int i = 0; i < kSlots; ++i) set_slot(i, word(2 + rng() % 13).c_str());
  gk::text::StopSet set(kSlots);
  std::vector<std::string> probes;
  for (int i = 0; i < kSlots; ++i) probes.emplace_back(stop_words[i]);
  for (int i = 0; i < 4000; ++i) probes.push_back(word(2 + rng() % 13));
  for (const auto& p : probes) {
    const bool want = stop_words_checker(p.c_str(), kSlots) == 1;
    ASSERT_EQ(set.contains(p), want) << p;
    gk::text::CleanToken token{};
    std::memcpy(token.bytes, p.data(), p.size());
    token.size = p.size();
    ASSERT_EQ(set.passes_over(token), want) << p;
  }
}

// The empty word is no token: the set holds it only when the list does.
TEST(StopSet, EmptyWordOnlyWhenListed) {
  set_slot(0, "of");
  set_slot(1, "");
  EXPECT_FALSE(gk::text::StopSet(1).contains(""));
  EXPECT_TRUE(gk::text::StopSet(2).contains(""));
  EXPECT_EQ(stop_words_checker("", 2), 1);
}

}  // namespace
