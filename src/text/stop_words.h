#pragma once
// Stop-word list loading and the jobs' stop-word set.

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace gk::text {

inline constexpr int kStopSlots = 2000;

// Fills stop_words from slot 0 with the items of the comma-terminated list at
// path and returns how many were stored; -1 when the file cannot be opened
// (errno tells why). Empty items are passed over; items of 100 bytes or more
// are passed over (they cannot fit a slot, and no clean token is that long);
// items after the 2,000th are ignored. A read error ends the list (-1).
int32_t stop_words_loader(const char* path);

// Hash set over the first n slots of stop_words as they are when built. Gives
// the same answer as stop_words_checker for any clean token (2 to 14 bytes)
// while the table stays unchanged.
class StopSet {
 public:
  explicit StopSet(int32_t n);
  bool contains(std::string_view token) const {
    if (token.size() > kMaxKey) return contains_long(token);
    Key key = pack(token);
    for (std::size_t i = hash(key);; i = (i + 1) & kMask) {
      const Key& slot = slots_[i];
      if (slot.hi == 0) return false;
      if (slot.lo == key.lo && slot.hi == key.hi) return true;
    }
  }

 private:
  static constexpr std::size_t kMaxKey = 14;
  static constexpr std::size_t kSlots = 4096;  // at least twice the table
  static constexpr std::size_t kMask = kSlots - 1;
  struct Key {
    std::uint64_t lo = 0, hi = 0;  // hi's top byte is 0x80 | length: never 0
  };
  static Key pack(std::string_view s) {
    unsigned char bytes[16] = {};
    std::memcpy(bytes, s.data(), s.size());
    bytes[15] = static_cast<unsigned char>(0x80 | s.size());
    Key k;
    std::memcpy(&k.lo, bytes, 8);
    std::memcpy(&k.hi, bytes + 8, 8);
    return k;
  }
  static std::size_t hash(const Key& k) {
    std::uint64_t h = (k.lo * 0x9E3779B97F4A7C15ull) ^ (k.hi * 0xC2B2AE3D27D4EB4Full);
    return static_cast<std::size_t>(h >> 52) & kMask;
  }
  bool contains_long(std::string_view token) const;

  std::array<Key, kSlots> slots_{};
  int32_t n_;
};

}  // namespace gk::text
