/*
 * Counts how often each word occurs across comma-terminated corpus files and ranks the words by
 * count. add_file passes a file's items to add, which keeps the distinct words in a vector and
 * finds them through an open-addressing hash table of positions in it. Counts build up over
 * successive files, and most_frequent reads them without changing them.
 */
#include "vocabulary/word_count.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "common/message.h"
#include "common/output_policy.h"
#include "common/unique_fd.h"
#include "text/item_reader.h"

namespace gk::vocab {

void WordCounter::add(std::string_view item) {
  if (item.empty() || item.size() > kMaxWord || !starts_token_item(item[0])) return;
  ++tokens_;
  const std::uint64_t hash = std::hash<std::string_view>{}(item);
  // The mask stands in for a modulo only while the slot count is a power of two, which doubling
  // preserves.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.word == 0) {
      words_.push_back({std::string(item), 1});
      // The position is stored plus one, so that 0 can mean a free slot: the first word gets 1 and
      // is read back from words_[0].
      slot = {hash, static_cast<std::uint32_t>(words_.size())};
      if (2 * words_.size() > slots_.size()) grow();  // at most half full
      return;
    }
    if (slot.hash == hash && words_[slot.word - 1].word == item) {
      ++words_[slot.word - 1].count;
      return;
    }
  }
}

void WordCounter::grow() {
  std::vector<Slot> bigger(2 * slots_.size());
  const std::size_t mask = bigger.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.word == 0) continue;
    // The stored hash places the slot again without reading its word, and the words being
    // distinct, no equality test is needed.
    std::size_t i = slot.hash & mask;
    while (bigger[i].word != 0) i = (i + 1) & mask;
    bigger[i] = slot;
  }
  slots_.swap(bigger);
}

std::string WordCounter::add_file(const std::string& path, std::size_t* unterminated) {
  // A corpus file that an extraction job is writing is not counted half-done.
  UniqueFd fd;
  if (output::Refusal why = output::open_for_reading(path, fd)) return output::describe(path, why);
  // Any buffer longer than a word will do: an item that fills it is no word.
  static constexpr std::size_t kBuffer = 1 << 20;
  auto buffer = std::make_unique<char[]>(kBuffer);
  text::ItemReader reader(fd.get(), {buffer.get(), kBuffer}, text::ItemReader::EmptyItem::ends_list,
                          text::ItemReader::Unterminated::dropped);
  text::ItemReader::Item item;
  while (reader.next(item))
    if (!item.truncated) add(item.text);
  // Items counted before the failure stay in the totals.
  if (reader.read_failed()) return msg::file_error(path, reader.read_error());
  if (unterminated) *unterminated = reader.unterminated_bytes();
  return {};
}

std::vector<WordCount> WordCounter::most_frequent(std::size_t n) const {
  std::vector<const WordCount*> entries;
  entries.reserve(words_.size());
  for (const auto& w : words_) entries.push_back(&w);
  n = std::min(n, entries.size());
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n), entries.end(),
                    [](const WordCount* a, const WordCount* b) {
                      // Equal counts fall back to the order of the words, so the ranking does not
                      // depend on which came first: b 3, a 3, c 5 gives c, a, b.
                      if (a->count != b->count) return a->count > b->count;
                      return a->word < b->word;
                    });
  std::vector<WordCount> top;
  top.reserve(n);
  for (std::size_t i = 0; i < n; ++i) top.push_back(*entries[i]);
  return top;
}

}  // namespace gk::vocab
