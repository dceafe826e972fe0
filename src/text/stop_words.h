#pragma once
// Stop-word list loading and the jobs' stop-word set.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/output_policy.h"
#include "text/token_pipeline.h"

namespace gk::text {

inline constexpr int kStopSlots = 2000;

// Fills stop_words from slot 0 with the items of the comma-terminated list at
// path and returns how many were stored; -1 when the file cannot be opened
// (output::open_list's refusals: a folder, a character device) or read,
// with errno and, when why is given, *why telling why. Empty items are
// passed over; items of 100 bytes or more are passed over (they cannot fit
// a slot, and no clean token is that long); items after the 2,000th are
// ignored.
int32_t stop_words_loader(const char* path, output::Refusal* why = nullptr);

// Whether the loader stores an item (truncated: the reader cut it): one of
// 100 bytes or more fits no slot, and no clean token is that long.
inline bool stored_as_stop_word(std::string_view item, bool truncated) {
  return !truncated && item.size() < kSlotBytes;
}

// Hash set over the first n slots of stop_words as they are when built. Gives
// the same answer as stop_words_checker for any word while the table stays
// unchanged.
class StopSet {
 public:
  explicit StopSet(int32_t n);
  bool contains(std::string_view word) const {
    if (word.empty()) return empty_listed_;
    if (word.size() > kMaxKey) return contains_long(word);
    alignas(16) char key[16] = {};
    std::memcpy(key, word.data(), word.size());
    return probe(key);
  }
  // Whether the jobs pass over a piece of for_each_clean_piece: its token is
  // a stop word, or it gave none (whose key, all zeros, every set holds).
  // The padded bytes are the key, and no branch depends on the piece.
  bool passes_over(const CleanToken& piece) const { return probe(piece.bytes); }

 private:
  static constexpr std::size_t kMaxKey = 14;
  static constexpr std::size_t kSlots = 8192;
  // A word of at most 14 bytes, zero-padded to 16. A free slot holds kFree,
  // whose last byte no word's has.
  struct alignas(16) Key {
    std::uint64_t lo, hi;
  };
  static constexpr Key kFree{~std::uint64_t{0}, ~std::uint64_t{0}};

  // Fibonacci hashing of the first 8 bytes (most words have no more): the
  // top bits of the product mix every bit of them.
  std::size_t home(const char* key) const {
    std::uint64_t lo;
    std::memcpy(&lo, key, sizeof lo);
    return static_cast<std::size_t>((lo * multiplier_) >> shift_);
  }
  // 1 when the slot holds the 16 bytes at key (16-byte aligned), else 0.
  static unsigned equal(const Key& slot, const char* key) {
#if defined(__SSE2__)
    const __m128i eq = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(&slot)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(key)));
    return (static_cast<unsigned>(_mm_movemask_epi8(eq)) + 1) >> 16;
#else
    std::uint64_t lo, hi;
    std::memcpy(&lo, key, sizeof lo);
    std::memcpy(&hi, key + 8, sizeof hi);
    return ((slot.lo ^ lo) | (slot.hi ^ hi)) == 0;
#endif
  }
  bool probe(const char* key) const {
    const std::size_t i = home(key);
    // Every word sits within span_ slots of its home: the two that nearly
    // every list needs are compared without a branch (the slot after the
    // last is the first one again).
    unsigned found = equal(slots_[i], key) | equal(slots_[i + 1], key);
    for (std::size_t d = 2; d < span_; ++d) found |= equal(slots_[(i + d) & mask_], key);
    return found != 0;
  }
  // Fills the first size slots (a power of two) hashing with multiplier and
  // sets span_.
  void build(std::size_t size, std::uint64_t multiplier);
  bool contains_long(std::string_view token) const;

  std::array<Key, kSlots + 1> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::uint64_t multiplier_ = 0;
  std::size_t span_ = 2;
  bool empty_listed_ = false;  // a slot holds the empty word
  int32_t n_;
};

}  // namespace gk::text
