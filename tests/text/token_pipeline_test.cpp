#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "graph_korvish.h"
#include "text/token_pipeline.h"

namespace {

struct CleanCase {
  std::string raw;
  std::string clean;
};

TEST(TextClean, NormalisesOrDropsWords) {
  const std::vector<CleanCase> cases = {
      {"Hello", "hello"},       {"don't", "dont"},         {"U.S.", "us"},
      {"A1", "a1"},             {"abc-5", "abc5"},         {"1st", ""},
      {"-5abc", ""},            {"2024", ""},              {"x", ""},
      {"x!", ""},               {"abcdefghijklmn", "abcdefghijklmn"},
      {"hello-world-foo", ""},  {"Stra\xc3\x9f" "e", "strae"},
      {"", ""},                 {"a1b2", "a1b2"},           {"..ab..", "ab"},
      {"a-1", "a1"},            {"\x80\xff" "Zz", "zz"},    {"ab\tcd", "abcd"},
      {"ABCDEFGHIJKLMN", "abcdefghijklmn"},                 {"a", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text_clean(c.raw.c_str()), c.clean) << "raw: " << c.raw;
}

// One buffer of the library for every result, holding at most 14 characters
// and the NUL: a 14-letter word fills it, and words of letters only that are
// longer (which would not fit) give an empty result, not a longer one. A
// write past the buffer is the sanitized suite's to catch.
TEST(TextClean, ResultBufferIsReusedAndBounded) {
  char* first = text_clean("Alpha");
  EXPECT_STREQ(first, "alpha");
  const std::string fourteen = "abcdefghijklmn";
  for (const std::string& word : {fourteen, fourteen + "o", std::string(100, 'q'), std::string(100'000, 'Z')}) {
    char* result = text_clean(word.c_str());
    EXPECT_EQ(result, first) << word.size() << " letters";
    EXPECT_EQ(std::string(result), word.size() <= 14 ? word : "") << word.size() << " letters";
  }
  EXPECT_STREQ(text_clean("beta"), "beta");
}

std::vector<std::string> tokens(int32_t n) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < n; ++i) out.emplace_back(my_tokens[i]);
  return out;
}

TEST(Tokenizer, SplitsAtBlanksOnlyAndCleans) {
  char text[] = "The  cat\tsat on";
  ASSERT_EQ(tokenizer(text), 3);
  EXPECT_EQ(tokens(3), (std::vector<std::string>{"the", "catsat", "on"}));
  // The split is in place: the first blank after each piece became a NUL,
  // nothing else changed.
  const char expected[] = "The\0 cat\tsat\0on";
  EXPECT_EQ(0, std::memcmp(text, expected, sizeof expected));
}

TEST(Tokenizer, TextsWithoutTokensLeaveTheTableAlone) {
  char seed[] = "keep";
  ASSERT_EQ(tokenizer(seed), 1);
  for (std::string text : {std::string(), std::string("   "), std::string("a b c"), std::string("1st 2nd x")}) {
    EXPECT_EQ(tokenizer(text.data()), 0) << text;
    EXPECT_STREQ(my_tokens[0], "keep") << text;
  }
}

TEST(Tokenizer, StopsAtTheTableSize) {
  const int slots = std::extent_v<decltype(my_tokens)>;
  std::string text;
  for (int i = 0; i < slots + 5; ++i) text += (i < slots ? "ab " : "zz ");
  EXPECT_EQ(tokenizer(text.data()), slots);
  EXPECT_STREQ(my_tokens[slots - 1], "ab");
}

TEST(ForEachToken, GivesEveryTokenOfALongText) {
  std::string text;
  for (int i = 0; i < 25000; ++i) text += "w" + std::to_string(i) + (i % 7 ? " " : "   ");
  std::vector<std::string> seen;
  gk::text::for_each_token(text, [&](std::string_view t) { seen.emplace_back(t); });
  ASSERT_EQ(seen.size(), 25000u);
  EXPECT_EQ(seen.front(), "w0");
  EXPECT_EQ(seen.back(), "w24999");
}

TEST(ForEachToken, AgreesWithTokenizer) {
  const std::string text = " It's  a fine\tday, Mr. O'Brien -- 42nd street 7up x2  straße SUPERCALIFRAGILISTIC ";
  std::vector<std::string> seen;
  gk::text::for_each_token(text, [&](std::string_view t) { seen.emplace_back(t); });
  std::string copy = text;
  int32_t n = tokenizer(copy.data());
  EXPECT_EQ(seen, tokens(n));
}

}  // namespace

namespace {

// The vector path of for_each_token must agree with tokenizer on texts full
// of the byte classes that matter, at every alignment against the text's end
// and against the 64-byte blocks that its blanks are found in.
TEST(ForEachToken, AgreesWithTokenizerOnRandomTexts) {
  // Short pieces, and pieces up to and past the longest word.
  const std::string alphabets[] = {"aZ9 0.'-\t\xc3\x9f  xyzQ", "abcdefghijklmnopq RSTUVW0.'"};
  std::uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7fff; };
  for (int round = 0; round < 3000; ++round) {
    const std::string& alphabet = alphabets[round % 2];
    std::string text;
    std::size_t len = next() % 300;
    for (std::size_t i = 0; i < len; ++i) text += alphabet[next() % alphabet.size()];
    // In a buffer of its exact size: a read past its end is the sanitized
    // suite's to catch.
    const auto exact = std::make_unique<char[]>(len);
    std::memcpy(exact.get(), text.data(), len);
    std::vector<std::string> seen;
    gk::text::for_each_token(std::string_view(exact.get(), len), [&](std::string_view t) { seen.emplace_back(t); });
    std::string copy = text;
    EXPECT_EQ(seen, tokens(tokenizer(copy.data()))) << '"' << text << '"';
  }
}

TEST(ForEachToken, PadsTokensWithZeros) {
  gk::text::for_each_token("Alphabet12345678 soup alphabetic", [](const gk::text::CleanToken& t) {
    for (std::size_t i = t.size; i < sizeof t.bytes; ++i) EXPECT_EQ(t.bytes[i], '\0') << t.view();
  });
}

// A null pointer is no text: nothing is cleaned, split or found.
TEST(TokenPipeline, NullTextIsNoText) {
  EXPECT_STREQ(text_clean(nullptr), "");
  EXPECT_EQ(tokenizer(nullptr), 0);
  EXPECT_EQ(stop_words_checker(nullptr, std::extent_v<decltype(stop_words)>), 0);
  EXPECT_EQ(get_image_file_type(nullptr), nullptr);
  setRGB(nullptr, 0.5f);  // writes nothing, and does not crash
}

}  // namespace
