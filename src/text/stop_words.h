#pragma once
// Stop-word list loading and the jobs' stop-word set.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/token_pipeline.h"

namespace gk::text {

inline constexpr int kStopSlots = 2000;

// Fills stop_words from slot 0 with the items of the comma-terminated list at
// path and returns how many were stored; -1 when the file cannot be opened
// (errno tells why). Empty items are passed over; items of 100 bytes or more
// are passed over (they cannot fit a slot, and no clean token is that long);
// items after the 2,000th are ignored. A read error (a directory, a failing
// device) also gives -1, errno telling why.
int32_t stop_words_loader(const char* path);

// Hash set over the first n slots of stop_words as they are when built. Gives
// the same answer as stop_words_checker for any clean token (2 to 14 bytes)
// while the table stays unchanged.
class StopSet {
 public:
  explicit StopSet(int32_t n);
  bool contains(std::string_view token) const {
    if (token.size() > kMaxKey) return contains_long(token);
    return probe(pack(token));
  }
  // The fast form for the tokens of for_each_token: two loads, no branches
  // on the token's length.
  bool contains(const CleanToken& token) const {
    Key key{load<std::uint64_t>(token.bytes), load<std::uint64_t>(token.bytes + 8)};
    key.hi |= std::uint64_t{0x80 | token.size} << 56;
    return probe(key);
  }

 private:
  static constexpr std::size_t kMaxKey = 14;
  // Sized to four times the words (at most the whole array) so that a short
  // list keeps its slots in the first-level cache.
  static constexpr std::size_t kSlots = 8192;
  struct Key {
    std::uint64_t lo = 0, hi = 0;  // hi's top byte is 0x80 | length: never 0
  };
  // The word's bytes in order, zero-padded to 16, with 0x80 | length in
  // the last byte: the same key the padded token form gives.
  static Key pack(std::string_view s) {
    char bytes[16] = {};
    for (std::size_t i = 0; i < s.size(); ++i) bytes[i] = s[i];
    Key k{load<std::uint64_t>(bytes), load<std::uint64_t>(bytes + 8)};
    k.hi |= std::uint64_t{0x80 | s.size()} << 56;
    return k;
  }
  template <class T>
  static T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  std::size_t hash(const Key& k) const {
    // Fibonacci hashing: the top bits of one product mix every input bit.
    std::uint64_t h = (k.lo ^ (k.hi * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> shift_);
  }
  bool probe(const Key& key) const {
    for (std::size_t i = hash(key);; i = (i + 1) & mask_) {
      const Key& slot = slots_[i];
      // One well-predicted branch per slot (found or empty ends the probe);
      // whether it was found stays data, which the caller may use
      // without a branch.
      const std::uint64_t diff = (slot.lo ^ key.lo) | (slot.hi ^ key.hi);
      if (std::min(diff, slot.hi) == 0) return diff == 0;
    }
  }
  bool contains_long(std::string_view token) const;

  std::array<Key, kSlots> slots_{};
  std::size_t mask_ = 63;
  unsigned shift_ = 58;  // 64 - log2(mask_ + 1)
  int32_t n_;
};

}  // namespace gk::text
