#pragma once
// Vocabulary of the graph jobs: the words of a vocabulary file by index, and a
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

#include "common/unique_fd.h"

namespace gk::graph {

inline constexpr int32_t kMatrixRows = 6000;
inline constexpr int32_t kMatrixColumns = 12000;
// No job needs more entries than the matrix has columns (rows - 1 is less).
inline constexpr int32_t kVocabularyCapacity = kMatrixColumns;
inline constexpr std::size_t kWordBytes = std::size_t{4} << 20;

// The graph jobs' one read buffer (vocabulary, then each corpus file in
// turn): kReadBytes for the item reader, followed by kReadSlack bytes that
// are never filled, so that find_in_buffer may load 16 bytes at any item.
inline constexpr std::size_t kReadBytes = std::size_t{4} << 20;
inline constexpr std::size_t kReadSlack = 16;
std::span<char> read_buffer();  // the kReadBytes part

class Vocabulary {
 public:
  // Sets entries 0 .. size - 1 (size clamped to 0 .. kVocabularyCapacity):
  // the first min(items, size) items of the comma-terminated list at path in
  // file order, and empty words for the entries that the file or `items`
  // leaves unfilled (an empty item ends the list); an empty word is never
  // found. Then indexes entries 0 .. findable - 1 for find(). Returns
  // nullptr, or the reason it failed: the file cannot be opened or read, or
  // the words exceed kWordBytes.
  const char* load(const char* path, int32_t items, int32_t size, int32_t findable);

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
  static constexpr std::size_t kShortKey = 16;  // words up to this long are held in the slot
  static constexpr std::size_t kSlots = 32768;  // power of two, above twice the capacity
  static constexpr std::size_t kMask = kSlots - 1;

  struct Entry {
    uint32_t offset, length;
  };
  struct Slot {
    uint64_t lo, hi;     // a short word's bytes, zero-padded; a long word's hash in lo
    uint32_t length;
    int32_t index_plus_1;  // 0: empty slot
  };

  static uint64_t load_masked(const char* p, std::size_t n) {  // n <= 8 bytes of p, 8 readable
    uint64_t v;
    std::memcpy(&v, p, 8);
    return n >= 8 ? v : v & ((uint64_t{1} << (8 * n)) - 1);
  }
  static std::size_t slot_of(uint64_t lo, uint64_t hi, std::size_t n) {
    uint64_t h = (lo ^ (n * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full;
    h ^= hi * 0x165667B19E3779F9ull;
    return static_cast<std::size_t>(h >> 49) & kMask;
  }
  static uint64_t long_hash(std::string_view s);

  int32_t probe_short(const char* p, std::size_t n) const {
    uint64_t lo = load_masked(p, n);
    uint64_t hi = n > 8 ? load_masked(p + 8, n - 8) : 0;
    for (std::size_t i = slot_of(lo, hi, n);; i = (i + 1) & kMask) {
      const Slot& s = slots_[i];
      if (s.index_plus_1 == 0) return -1;
      if (s.lo == lo && s.hi == hi && s.length == n) return s.index_plus_1 - 1;
    }
  }
  int32_t probe_long(std::string_view item) const;
  void index(int32_t findable);

  Entry entries_[kVocabularyCapacity] = {};
  char words_[kWordBytes] = {};
  Slot slots_[kSlots] = {};
  int32_t size_ = 0;
  std::size_t longest_ = 0;  // longest findable word
};

}  // namespace gk::graph
