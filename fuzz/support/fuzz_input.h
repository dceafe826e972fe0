#pragma once
// The one decoder of fuzz inputs: every target takes its arguments from the
// input through it, front to back, in the order it asks for them. Past the
// end every byte reads as 0, so that any input, however short, decodes to
// something (and the same input always to the same thing).
//
// How each value is spelt, for writing seeds by hand:
//   byte()                  one byte
//   boolean()               one byte, odd for true
//   integer(low, high)      as few bytes as the range needs, little-endian;
//                           a number of the range reads as itself, any other
//                           as the one of the range congruent to it modulo
//                           the range's size (in [-1, 3] the byte 2 is 2, 4
//                           is -1); over a whole type, two's complement
//   integer_or_special(...) one byte: its last values name the specials
//   bytes(max)              integer(0, max) as the length, then that many
//   until(separator)        the bytes up to the next separator, which is
//                           consumed
//   rest()                  everything left

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "support/fuzz_support.h"

namespace gk::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }

  uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  bool boolean() { return byte() & 1; }

  // A value of [low, high]: the bytes, read as an unsigned number v, give
  // the value of the range that is congruent to v modulo the range's size.
  template <class T>
  T integer(T low, T high) {
    FUZZ_CHECK(low <= high, "empty range");
    const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);  // size - 1
    uint64_t v = 0;
    int bytes = 0;
    for (uint64_t left = span; left; left >>= 8) v |= static_cast<uint64_t>(byte()) << (8 * bytes++);
    const uint64_t offset = v - static_cast<uint64_t>(low);  // v as a value, counted from low
    return static_cast<T>(static_cast<uint64_t>(low) + (span == UINT64_MAX ? offset : offset % (span + 1)));
  }

  // One byte: its last specials.size() values name the specials in order;
  // every other value b gives integer(low, high) of b alone. The range is
  // at most as wide as those other values.
  int32_t integer_or_special(int32_t low, int32_t high, std::initializer_list<int32_t> specials) {
    const auto n = static_cast<int>(specials.size());
    FUZZ_CHECK(n < 256 && static_cast<int64_t>(high) - low < 256 - n, "range too wide for one byte");
    const uint8_t b = byte();
    if (b >= 256 - n) return specials.begin()[b - (256 - n)];
    const int64_t span = static_cast<int64_t>(high) - low + 1;
    return static_cast<int32_t>(low + ((b - static_cast<int64_t>(low)) % span + span) % span);
  }

  // A length in [0, max_size], then that many bytes (fewer at the end).
  std::string_view bytes(std::size_t max_size) {
    return take(integer<std::size_t>(0, max_size));
  }

  // The bytes up to the next separator, which is consumed; the rest when
  // there is none.
  std::string_view until(char separator) {
    const std::size_t at = rest_.find(separator);
    const std::string_view part = take(at);
    if (at != std::string_view::npos) rest_.remove_prefix(1);
    return part;
  }

  std::string_view rest() { return take(rest_.size()); }

 private:
  std::string_view take(std::size_t n) {
    const std::string_view part = rest_.substr(0, n);
    rest_.remove_prefix(part.size());
    return part;
  }

  std::string_view rest_;
};

}  // namespace gk::fuzz
