// stop_words_loader on an arbitrary list file, against a plain reference
// reader; then StopSet against stop_words_checker on the loaded table.
//
// Input: the list file, all of it.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "graph_korvish.h"
#include "support/fuzz_input.h"
#include "support/fuzz_support.h"
#include "text/stop_words.h"
#include "text/token_pipeline.h"

namespace {

constexpr std::size_t kSlots = std::extent_v<decltype(stop_words)>;
constexpr std::size_t kSlotBytes = std::extent_v<decltype(stop_words), 1>;

// Items up to each comma (a last one without a comma too); empty items and
// items too long for a slot (with its NUL) passed over; as many kept as the
// table has slots.
std::vector<std::string> reference_list(std::string_view content) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  while (pos < content.size() && items.size() < kSlots) {
    std::size_t comma = content.find(',', pos);
    std::size_t end = comma == std::string_view::npos ? content.size() : comma;
    std::string_view item = content.substr(pos, end - pos);
    pos = end + 1;
    if (!item.empty() && item.size() < kSlotBytes) items.emplace_back(item);
  }
  return items;
}

constexpr char kSentinel = '\x7f';

void check_answers(const gk::text::StopSet& set, int32_t n, const std::string& probe) {
  if (probe.find('\0') != std::string::npos) return;  // the checker takes a C string
  const bool want = stop_words_checker(probe.c_str(), n) == 1;
  FUZZ_CHECK(set.contains(std::string_view(probe)) == want, "StopSet and checker differ on '%s' (n %d)",
             probe.c_str(), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content = gk::fuzz::FuzzInput(data, size).rest();
  std::memset(stop_words, kSentinel, sizeof stop_words);

  gk::fuzz::MemoryFile file(content);
  const int32_t n = gk::text::stop_words_loader(file.path().c_str());
  const std::vector<std::string> expected = reference_list(content);
  FUZZ_CHECK(n == static_cast<int32_t>(expected.size()), "loaded %d, reference %zu", n, expected.size());
  for (int32_t i = 0; i < n; ++i) {
    const std::string& want = expected[static_cast<std::size_t>(i)];
    FUZZ_CHECK(std::memcmp(stop_words[i], want.data(), want.size()) == 0 && stop_words[i][want.size()] == '\0',
               "slot %d differs from the reference item", i);
  }
  // Slots behind the count keep what they held.
  static const std::vector<char> untouched(sizeof stop_words, kSentinel);
  const std::size_t behind = sizeof stop_words - sizeof stop_words[0] * static_cast<std::size_t>(n);
  FUZZ_CHECK(std::memcmp(stop_words[n], untouched.data(), behind) == 0, "a slot behind the count %d was written", n);

  const gk::text::StopSet set(n);
  for (const auto& item : expected) {
    check_answers(set, n, item);
    check_answers(set, n, item.substr(0, item.size() / 2));
    check_answers(set, n, item + "s");
  }
  // The jobs ask with every piece of a text: one without a token is passed
  // over, one with a token when the checker finds it.
  gk::text::for_each_clean_piece(content, [&](const gk::text::CleanToken& piece) {
    const std::string word(piece.view());
    const bool want = piece.size == 0 || stop_words_checker(word.c_str(), n) == 1;
    FUZZ_CHECK(set.passes_over(piece) == want, "StopSet and checker differ on piece '%s'", word.c_str());
    if (piece.size) check_answers(set, n, word);
  });
  return 0;
}
