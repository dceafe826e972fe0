// text_clean, tokenizer and for_each_token on arbitrary bytes, against a
// plain reference written straight from the rules.
//
// Input: the text, all of it.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "graph_korvish.h"
#include "support/fuzz_input.h"
#include "support/fuzz_support.h"
#include "text/token_pipeline.h"

namespace {

std::string reference_clean(std::string_view word) {
  if (word.size() > 14) return "";
  std::string out;
  for (unsigned char c : word) {
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if (c >= '0' && c <= '9') {
      if (out.empty()) return "";
      out += static_cast<char>(c);
    }
  }
  return out.size() < 2 ? "" : out;
}

std::vector<std::string> reference_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    std::string clean = reference_clean(text.substr(i, j - i));
    if (!clean.empty()) out.push_back(clean);
    i = j;
  }
  return out;
}

bool is_clean_token(const char* s, std::size_t room) {
  std::size_t n = strnlen(s, room);
  if (n < 2 || n > 14 || s[0] < 'a' || s[0] > 'z') return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= '0' && s[i] <= '9'))) return false;
  return true;
}

std::vector<std::string> tokens_of_each(std::string_view text) {
  std::vector<std::string> out;
  gk::text::for_each_token(text, [&](const gk::text::CleanToken& t) {
    FUZZ_CHECK(t.size >= 2 && t.size <= 14, "token size %zu", t.size);
    for (std::size_t i = t.size; i < sizeof t.bytes; ++i)
      FUZZ_CHECK(t.bytes[i] == 0, "padding byte %zu of a token is %d", i, t.bytes[i]);
    out.emplace_back(t.view());
  });
  return out;
}

// Runs tokenizer on text repeated copies times, a blank after each copy
// when there are several, and checks the table against unit, the reference
// tokens of one copy; for one copy also the in-place split and
// for_each_token. Returns the count.
int32_t check_tokenizer(const std::string& text, const std::vector<std::string>& unit, std::size_t copies) {
  const std::size_t expected = std::min(unit.size() * copies, gk::text::kTokenSlots);
  // The slot after the last one filled must keep what it held.
  static const char kSentinel[] = "~untouched~";
  if (expected < gk::text::kTokenSlots) std::memcpy(my_tokens[expected], kSentinel, sizeof kSentinel);

  std::string whole;
  if (copies == 1) {
    whole = text;
  } else {
    whole.reserve(copies * (text.size() + 1));
    for (std::size_t i = 0; i < copies; ++i) whole.append(text).push_back(' ');
  }
  std::vector<char> buffer(whole.begin(), whole.end());
  buffer.push_back('\0');
  const int32_t n = tokenizer(buffer.data());
  FUZZ_CHECK(n >= 0 && static_cast<std::size_t>(n) <= gk::text::kTokenSlots, "count %d", n);
  FUZZ_CHECK(static_cast<std::size_t>(n) == expected, "count %d, reference %zu", n, expected);
  for (int32_t i = 0; i < n; ++i) {
    const std::string& want = unit[static_cast<std::size_t>(i) % unit.size()];
    FUZZ_CHECK(is_clean_token(my_tokens[i], sizeof my_tokens[i]), "slot %d is not a clean token", i);
    FUZZ_CHECK(want == my_tokens[i], "slot %d: %s, reference %s", i, my_tokens[i], want.c_str());
  }
  if (expected < gk::text::kTokenSlots)
    FUZZ_CHECK(std::memcmp(my_tokens[expected], kSentinel, sizeof kSentinel) == 0, "slot %zu was written",
               expected);
  if (copies > 1) return n;  // the rest is as for one copy, and slow on a long text

  // In place: exactly the first blank after each piece became a NUL.
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const bool ends_piece = whole[i] == ' ' && i > 0 && whole[i - 1] != ' ';
    const char want = ends_piece ? '\0' : whole[i];
    FUZZ_CHECK(buffer[i] == want, "byte %zu of the text is %d, expected %d", i, buffer[i], want);
  }
  FUZZ_CHECK(buffer[whole.size()] == '\0', "terminator overwritten");

  FUZZ_CHECK(tokens_of_each(whole) == unit, "for_each_token differs from tokenizer");
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = gk::fuzz::FuzzInput(data, size).rest();
  // The exported functions take C strings: the text ends at the first NUL.
  const std::string text(bytes.substr(0, strnlen(bytes.data(), bytes.size())));

  const std::string clean = text_clean(text.c_str());
  FUZZ_CHECK(clean == reference_clean(text), "text_clean gave '%s', reference '%s'", clean.c_str(),
             reference_clean(text).c_str());
  FUZZ_CHECK(clean.empty() || is_clean_token(clean.c_str(), 15), "text_clean gave '%s'", clean.c_str());

  const std::vector<std::string> expected = reference_tokens(text);
  check_tokenizer(text, expected, 1);

  // for_each_token works on any bytes, NULs included.
  const std::vector<std::string> all = tokens_of_each(bytes);
  const std::vector<std::string> all_expected = reference_tokens(bytes);
  FUZZ_CHECK(all == all_expected, "for_each_token differs: %zu tokens, reference %zu", all.size(),
             all_expected.size());

  // A short text repeated past the table's size: tokenizer stops at its end.
  // That takes milliseconds, so it is done for one short text in eight,
  // chosen by its bytes so that a failing input fails again.
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  if (!expected.empty() && text.size() <= 12 && hash % 8 == 0)
    FUZZ_CHECK(check_tokenizer(text, expected, (gk::text::kTokenSlots + 1) / expected.size() + 1) ==
                   static_cast<int32_t>(gk::text::kTokenSlots),
               "table not filled");
  return 0;
}
