#pragma once
// The graph jobs' word index: the words of a vocabulary file by index, and a
// hash look-up that answers exactly what a scan of entries 0 .. findable - 1
// in order would (whole-text, case-sensitive, lowest index first).
//
// Everything lives in the object, which is meant to be static storage: the
// jobs make no heap allocation. Words are kept whole, whatever their length,
// as long as all of them together fit kWordBytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "common/output_policy.h"
#include "common/unique_fd.h"
#include "graph/graph_file_field.h"

namespace gk::graph {

inline constexpr int32_t kMatrixRows = 6000;
inline constexpr int32_t kMatrixColumns = 12000;
// No job needs more entries than the matrix has columns (rows - 1 is less).
inline constexpr int32_t kVocabularyCapacity = kMatrixColumns;
// The words of all entries together; so no word is longer than a graph
// file's field.
inline constexpr std::size_t kWordBytes = kMaxGraphField;

// The graph jobs' one read buffer (vocabulary, then each corpus file in
// turn): kReadBytes for the item reader, followed by kReadSlack bytes that
// are never filled, so that find_in_buffer may load 16 bytes at any item.
inline constexpr std::size_t kReadBytes = std::size_t{4} << 20;
inline constexpr std::size_t kReadSlack = 16;
std::span<char> read_buffer();  // the kReadBytes part

class WordIndex {
 public:
  // Sets entries 0 .. size - 1 (size clamped to 0 .. kVocabularyCapacity):
  // the first min(items, size) items of the comma-terminated list at path in
  // file order, and empty words for the entries that the file or `items`
  // leaves unfilled (an empty item ends the list); an empty word is never
  // found. Then indexes entries 0 .. findable - 1 for find(). Returns no
  // refusal, or why it failed: the file cannot be opened (open_list's
  // refusals) or read, or the words exceed kWordBytes.
  output::Refusal load(const char* path, int32_t items, int32_t size, int32_t findable);

  int32_t size() const { return size_; }
  std::string_view word(int32_t i) const {
    return std::string_view(words_ + entries_[i].offset, entries_[i].length);
  }

  // Index of item among the findable entries, or -1.
  int32_t find(std::string_view item) const {
    char padded[kShortKey] = {};
    if (item.size() <= kShortKey) std::memcpy(padded, item.data(), item.size());
    return item.size() <= kShortKey ? probe_short(padded, item.size()) : probe_long(item);
  }
  // As find(), for an item that has 16 readable bytes from its first byte on
  // (any item of read_buffer()); the hot path of the window pass.
  int32_t find_in_buffer(const char* item, std::size_t n) const {
    if (n <= kShortKey) return probe_short(item, n);
    return n > longest_ ? -1 : probe_long(std::string_view(item, n));
  }

 private:
  static constexpr std::size_t kShortKey = 16;  // words up to this long are compared as two words
  static constexpr std::size_t kSlots = 32768;  // power of two, above twice the capacity
  static constexpr std::size_t kMask = kSlots - 1;

  struct Entry {
    uint32_t offset, length;
  };
  // A short word's bytes, zero-padded; a long word's hash in lo.
  struct Key {
    uint64_t lo, hi;
  };
  // The index is kept small (4 bytes a slot, 128 KiB in all) so that it
  // stays in cache while the window pass streams through the matrix; a
  // probe reads the key only when the slot's tag matches. A tag holds the
  // entry's index + 1 (0: empty slot) in its low 16 bits, the word's length
  // class (its length up to 16, kLongClass above) in the next 5 and 11 more
  // bits of the hash above them.
  static constexpr uint32_t kLongClass = 31;
  static_assert(kVocabularyCapacity < 0xFFFF, "an index + 1 must fit 16 bits");

  static uint64_t load_masked(const char* p, std::size_t n) {  // n <= 8 bytes of p, 8 readable
    uint64_t v;
    std::memcpy(&v, p, 8);
    return n >= 8 ? v : v & ((uint64_t{1} << (8 * n)) - 1);
  }
  static uint64_t hash_of(uint64_t lo, uint64_t hi, std::size_t n) {
    uint64_t h = (lo ^ (n * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full;
    return h ^ hi * 0x165667B19E3779F9ull;
  }
  static std::size_t slot_of(uint64_t h) { return static_cast<std::size_t>(h >> 49) & kMask; }
  static uint32_t tag_of(uint64_t h, uint32_t length_class) {
    return (static_cast<uint32_t>(h >> 38) & 0x7FFu) << 21 | length_class << 16;
  }
  static uint64_t long_hash(std::string_view s);

  int32_t probe_short(const char* p, std::size_t n) const {
    const uint64_t lo = load_masked(p, n);
    const uint64_t hi = n > 8 ? load_masked(p + 8, n - 8) : 0;
    const uint64_t h = hash_of(lo, hi, n);
    const uint32_t tag = tag_of(h, static_cast<uint32_t>(n));
    for (std::size_t i = slot_of(h);; i = (i + 1) & kMask) {
      const uint32_t t = tags_[i];
      if (t == 0) return -1;
      if ((t & 0xFFFF0000u) == tag) {
        const int32_t index = static_cast<int32_t>(t & 0xFFFFu) - 1;
        if (keys_[index].lo == lo && keys_[index].hi == hi) return index;
      }
    }
  }
  int32_t probe_long(std::string_view item) const;
  void index(int32_t findable);

  Entry entries_[kVocabularyCapacity] = {};
  char words_[kWordBytes] = {};
  uint32_t tags_[kSlots] = {};
  Key keys_[kVocabularyCapacity] = {};
  int32_t size_ = 0;
  std::size_t longest_ = 0;  // longest findable word
};

}  // namespace gk::graph
