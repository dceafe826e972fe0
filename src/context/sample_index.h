#pragma once
// Index of a corpus sample, built once per context table job: every distinct
// word gets a number (in order of first appearance), every position the
// number of its word, and every word the ascending list of its positions.
// With it a vocabulary word costs only its own occurrences instead of a pass
// over the whole sample, and equal numbers stand for equal words, so
// counting replaces sorting text.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace gk::context {

class SampleIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  void reserve(uint32_t positions) { numbers_.reserve(positions); }
  // Appends the word of the next position, a text without NUL bytes, and
  // writes it into slot, NUL-terminated. kReadable bytes must be readable at
  // word.data(); slot needs room for the word, its NUL and kReadable bytes
  // at least, and must stay unchanged while the index is used (the index
  // keeps words where they were first written).
  static constexpr std::size_t kReadable = 16;
  void add(std::string_view word, char* slot) {
    const Key key = key_of(word, true);
    // A short word goes into its slot as its key, zeros and NUL included.
    if (word.size() < kReadable) {
      std::memcpy(slot, &key.lo, 8);
      std::memcpy(slot + 8, &key.hi, 8);
    } else {
      std::memcpy(slot, word.data(), word.size());
      slot[word.size()] = '\0';
    }
    const uint64_t h = hash(key, word);
    // Words are looked up a batch at a time, their buckets asked for as they
    // come, so that the fetches overlap.
    __builtin_prefetch(&buckets_[h & (buckets_.size() - 1)]);
    Pending& p = pending_[pending_count_++];
    p.text = {slot, word.size()};
    p.key = key;
    p.hash = h;
    if (pending_count_ == kBatch) insert_pending();
  }
  // Ends the adding: builds the position lists.
  void finish();

  // The queries below hold after finish().
  uint32_t size() const { return static_cast<uint32_t>(numbers_.size()); }
  uint32_t distinct() const { return static_cast<uint32_t>(words_.size()); }
  // Number of the word, kNone when it stands nowhere in the sample.
  uint32_t find(std::string_view word) const;
  // Numbers of the words at positions 0, 1, ...
  const uint32_t* numbers() const { return numbers_.data(); }
  std::string_view word(uint32_t number) const { return words_[number]; }
  // strcmp order of two words (the words hold no NUL, so view order is
  // strcmp's: bytes as unsigned, a prefix first).
  bool before(uint32_t a, uint32_t b) const { return words_[a] < words_[b]; }
  // Positions of the word, ascending.
  std::span<const uint32_t> positions(uint32_t number) const {
    return {positions_.data() + offsets_[number], offsets_[number + 1] - offsets_[number]};
  }

 private:
  // The first 16 bytes of a word, zero-padded: for a shorter word (which
  // holds no NUL) equal keys mean equal words.
  struct Key {
    uint64_t lo, hi;
    bool operator==(const Key&) const = default;
  };
  // The key sits in the bucket, so a look-up touches one place in memory.
  struct Bucket {
    Key key;
    uint32_t number;  // word number + 1; 0 marks an empty bucket
    uint32_t unused;
  };
  // A word whose bucket is being fetched.
  struct Pending {
    std::string_view text;
    Key key;
    uint64_t hash;
  };
  static constexpr std::size_t kBatch = 32;

  static Key key_of(std::string_view text, bool padded) {
    Key key{0, 0};
    const std::size_t n = text.size() < kReadable ? text.size() : kReadable;
    if (padded && std::endian::native == std::endian::little) {
      // Two plain loads, then the bytes past the word masked off.
      std::memcpy(&key, text.data(), sizeof key);
      if (n < 8) {
        key.lo &= n == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * n);
        key.hi = 0;
      } else if (n < 16) {
        key.hi &= n == 8 ? 0 : ~uint64_t{0} >> (128 - 8 * n);
      }
    } else {
      std::memcpy(&key, text.data(), n);
    }
    return key;
  }
  static uint64_t hash(const Key& key, std::string_view text) {
    uint64_t h = (key.lo ^ 0x9e3779b97f4a7c15u) * 0xbf58476d1ce4e5b9u;
    h ^= (key.hi + h) * 0x94d049bb133111ebu;
    for (std::size_t i = kReadable; i < text.size(); ++i)  // the rest of a long word
      h = (h ^ static_cast<unsigned char>(text[i])) * 0x100000001b3u;
    h ^= h >> 31;
    h *= 0xd6e8feb86659fd93u;
    h ^= h >> 32;
    return h;
  }
  uint32_t lookup(std::string_view text, const Key& key, uint64_t h, std::size_t& bucket) const;
  void insert_pending();
  void grow();

  std::vector<Bucket> buckets_ = std::vector<Bucket>(1 << 12);
  std::vector<std::string_view> words_;  // by number
  std::vector<uint32_t> numbers_;        // by position
  std::vector<uint32_t> offsets_;        // by number, into positions_; counts until finish()
  std::vector<uint32_t> positions_;
  Pending pending_[kBatch];
  std::size_t pending_count_ = 0;
};

}  // namespace gk::context
