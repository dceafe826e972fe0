#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "extract/corpus_writer.h"
#include "extract/token_items.h"
#include "graph_korvish.h"
#include "support/temp_dir.h"
#include "text/stop_words.h"

namespace {

using gk::extract::CorpusWriter;
using gk::testing::read_file;
using gk::testing::TempDir;

constexpr int32_t kCap = gk::extract::kTokenCap;

// A short stop-word list in the shared table; its count.
int32_t set_stop_words() {
  const char* words[] = {"the", "of", "and", "a", "to"};
  for (std::size_t i = 0; i < std::size(words); ++i) std::strcpy(stop_words[i], words[i]);
  return static_cast<int32_t>(std::size(words));
}

// The items of a text from the plain rules: each run of non-blanks cleaned
// by text_clean, kept when it gives a token the checker does not find.
std::string model_items(std::string_view text, int32_t stop_count, int64_t& tokens) {
  std::string items;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = std::min(text.find(' ', i), text.size());
    const std::string clean = text_clean(std::string(text.substr(i, end - i)).c_str());
    if (!clean.empty() && stop_words_checker(clean.c_str(), stop_count) == 0) {
      items += clean + ",";
      ++tokens;
    }
    i = end + 1;
  }
  return items;
}

// Texts of every kind of piece: words of 1 to 16 bytes, stop words,
// punctuation, bytes to drop, a digit first, runs of blanks.
std::vector<std::string> mixed_texts(std::size_t total_bytes) {
  const char* pieces[] = {"The", "cat", "of", "Mr.", "don't", "U.S.", "a", "x", "1st", "b2", "--", ",",
                          "abcdefghijklmn", "abcdefghijklmno", "Z", "and", "", "well-known", "\xc3\xa9t\xc3\xa9"};
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (unsigned i = 0; bytes < total_bytes; ++i) {
    std::string text;
    for (unsigned j = 0; j < 5 + i % 40; ++j) text += std::string(pieces[(i * 7 + j * 3) % std::size(pieces)]) + " ";
    if (i % 3) text.pop_back();  // some texts end with a blank, most not
    bytes += text.size();
    texts.push_back(std::move(text));
  }
  return texts;
}

// Short texts go straight into the buffer, a text longer than the buffer one
// item at a time (here one item just too long for the room left): either
// way, across fills of the buffer, exactly the model's items.
TEST(TokenItems, WritesTheKeptTokensAcrossBufferFills) {
  const int32_t n = set_stop_words();
  const gk::text::StopSet stops(n);
  std::vector<std::string> texts = mixed_texts(3 * gk::OutputFile::kBufferSize);
  std::string long_text;
  for (std::size_t i = 0; i < gk::OutputFile::kBufferSize / 4 - 1; ++i) long_text += "abc ";  // 4 bytes left
  long_text += "abcd";
  texts.insert(texts.begin() + 1, long_text + " " + texts[0]);

  TempDir dir;
  CorpusWriter w;
  ASSERT_TRUE(w.open(dir / "c", 0, 0, CorpusWriter::Mode::write));
  std::string expected;
  int64_t tokens = 0;
  for (const auto& text : texts) {
    gk::extract::write_token_items(text, stops, w);
    expected += model_items(text, n, tokens);
  }
  ASSERT_TRUE(w.close());
  EXPECT_EQ(read_file(dir / "c0.txt"), expected);
  EXPECT_EQ(w.token_count(), tokens);
}

// Near the cap the items go one at a time, and the roll-over comes after the
// 10,000,001st token, in the middle of a text; pieces passed over never
// roll over, even from a start count above the cap.
TEST(TokenItems, RollsOverInsideAText) {
  struct Case {
    const char* name;
    int32_t start_count;
    std::string text;
    std::string first_file, second_file;
    int32_t count;
  };
  const std::vector<Case> cases = {
      {"two below the cap", kCap - 2, "alpha the beta gamma delta", "alpha,beta,gamma,", "delta,", 1},
      {"above the cap", 2147483647, ". the of x alpha beta", "alpha,", "beta,", 1},
      {"at the cap, nothing kept", kCap, "the of , x", "", "", kCap},
  };
  const int32_t n = set_stop_words();
  const gk::text::StopSet stops(n);
  for (const auto& c : cases) {
    TempDir dir;
    CorpusWriter w;
    ASSERT_TRUE(w.open(dir / "c", 0, c.start_count, CorpusWriter::Mode::write)) << c.name;
    gk::extract::write_token_items(c.text, stops, w);
    ASSERT_TRUE(w.close()) << c.name;
    EXPECT_EQ(read_file(dir / "c0.txt"), c.first_file) << c.name;
    if (c.second_file.empty()) EXPECT_FALSE(std::filesystem::exists(dir / "c1.txt")) << c.name;
    else EXPECT_EQ(read_file(dir / "c1.txt"), c.second_file) << c.name;
    EXPECT_EQ(w.token_count(), c.count) << c.name;
  }
}

}  // namespace
