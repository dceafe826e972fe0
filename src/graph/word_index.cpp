/*
 * Packs the words of a list file end to end into one array and builds an open-addressed hash table
 * over them, which turns an item into its entry number. load() fills the entries first, then
 * index() reads them back and tests each with find() against the table built so far. A probe ends
 * at an empty slot, and one is always left, since at most 12000 of the 32768 slots are taken.
 * Loading overwrites whatever another reader still holds in read_buffer().
 */
#include "graph/word_index.h"

#include <algorithm>

#include "text/item_reader.h"

namespace gk::graph {

namespace {
alignas(64) char job_read_buffer[kReadBytes + kReadSlack];
}

std::span<char> read_buffer() { return std::span<char>(job_read_buffer, kReadBytes); }

output::Refusal WordIndex::load(const char* path, int32_t items, int32_t size, int32_t findable) {
  size = std::clamp(size, 0, kVocabularyCapacity);
  const int32_t count = std::clamp(items, 0, size);
  size_ = 0;
  longest_ = 0;
  UniqueFd fd;
  if (output::Refusal why = output::open_list(path, fd)) return why;

  text::ItemReader reader(fd.get(), read_buffer());
  text::ItemReader::Item item;
  std::size_t used = 0;
  int32_t filled = 0;
  // used never passes kWordBytes, so the subtraction below cannot wrap.
  while (filled < count && reader.next(item)) {
    // An item that fills the read buffer is longer than all words may be.
    if (item.truncated || item.text.size() > kWordBytes - used)
      return {E2BIG, "vocabulary words longer than 4 MiB in all"};
    std::memcpy(words_ + used, item.text.data(), item.text.size());
    entries_[filled++] = Entry{static_cast<uint32_t>(used), static_cast<uint32_t>(item.text.size())};
    used += item.text.size();
  }
  if (reader.read_failed()) return {reader.read_error(), ""};
  std::fill(entries_ + filled, entries_ + size, Entry{0, 0});
  size_ = size;
  index(std::clamp(findable, 0, size));
  return {};
}

uint64_t WordIndex::long_hash(std::string_view s) {
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a: long words are rare, any sound hash will do
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

int32_t WordIndex::probe_long(std::string_view item) const {
  const uint64_t h = hash_of(long_hash(item), 0, item.size());
  const uint32_t tag = tag_of(h, kLongClass);
  for (std::size_t i = slot_of(h);; i = (i + 1) & kMask) {
    const uint32_t t = tags_[i];
    if (t == 0) return -1;
    // Different long words can share a tag, so the text decides and a mismatch probes on.
    if ((t & 0xFFFF0000u) == tag) {
      const int32_t index = static_cast<int32_t>(t & 0xFFFFu) - 1;
      if (word(index) == item) return index;
    }
  }
}

void WordIndex::index(int32_t findable) {
  std::fill(std::begin(tags_), std::end(tags_), 0u);
  for (int32_t i = 0; i < findable; ++i) {
    std::string_view w = word(i);
    if (w.empty()) continue;  // no item is empty: such an entry is never found
    // The lower index of a repeated word was inserted first and wins.
    if (find(w) >= 0) continue;
    uint64_t h;
    uint32_t tag;
    if (w.size() <= kShortKey) {
      char padded[kShortKey] = {};
      std::memcpy(padded, w.data(), w.size());
      keys_[i].lo = load_masked(padded, w.size());
      keys_[i].hi = w.size() > 8 ? load_masked(padded + 8, w.size() - 8) : 0;
      h = hash_of(keys_[i].lo, keys_[i].hi, w.size());
      tag = tag_of(h, static_cast<uint32_t>(w.size()));
    } else {
      // keys_[i] is left unset: class 31 matches no short length, so probe_short never reads it.
      h = hash_of(long_hash(w), 0, w.size());
      tag = tag_of(h, kLongClass);
    }
    std::size_t at = slot_of(h);
    while (tags_[at] != 0) at = (at + 1) & kMask;
    // Entry 0 with a 3-byte word gets 0x30001 in the low 21 bits: length 3, index + 1.
    tags_[at] = tag | static_cast<uint32_t>(i + 1);
    longest_ = std::max(longest_, w.size());
  }
}

}  // namespace gk::graph
