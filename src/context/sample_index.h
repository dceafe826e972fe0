#pragma once
// Index of a corpus sample, built once per context table job: every distinct
// word gets a rank in strcmp order, every position the rank of its word, and
// every rank the ascending list of its positions. With it a vocabulary word
// costs only its own occurrences instead of a pass over the whole sample, and
// equal ranks stand for equal words, so counting replaces sorting text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace gk::context {

class SampleIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  void reserve(uint32_t positions) { ranks_.reserve(positions); }
  // Appends the word of the next position, a text without NUL bytes, and
  // writes it into slot, NUL-terminated. kReadable bytes must be readable at
  // word.data(); slot needs room for the word, its NUL and kReadable bytes
  // at least, and must stay unchanged while the index is used (the index
  // keeps words where they were first written).
  static constexpr std::size_t kReadable = 16;
  void add(std::string_view word, char* slot);
  // Ends the adding: assigns the ranks and builds the position lists.
  void finish();

  // The queries below hold after finish().
  uint32_t size() const { return static_cast<uint32_t>(ranks_.size()); }
  uint32_t distinct() const { return static_cast<uint32_t>(words_.size()); }
  // Rank of the word, kNone when it stands nowhere in the sample.
  uint32_t find(std::string_view word) const;
  uint32_t rank_at(uint32_t position) const { return ranks_[position]; }
  const uint32_t* ranks() const { return ranks_.data(); }
  std::string_view word(uint32_t rank) const { return words_[rank]; }
  // Positions of the word of that rank, ascending.
  std::span<const uint32_t> positions(uint32_t rank) const {
    return {positions_.data() + offsets_[rank], offsets_[rank + 1] - offsets_[rank]};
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
    uint32_t id;  // word id + 1; 0 marks an empty bucket
    uint32_t unused;
  };
  // A word whose bucket is being fetched; looked up kAhead words later.
  struct Pending {
    std::string_view text;
    Key key;
    uint64_t hash;
  };
  static constexpr std::size_t kAhead = 16;

  static Key key_of(std::string_view text, bool padded);
  static uint64_t hash(const Key& key, std::string_view text);
  uint32_t lookup(std::string_view text, const Key& key, uint64_t h, std::size_t& bucket) const;
  void insert(const Pending& p);
  void grow();

  std::vector<Bucket> buckets_ = std::vector<Bucket>(1 << 12);
  std::vector<std::string_view> words_;  // by id: first appearance, then rank
  Pending pending_[kAhead];
  std::size_t pending_count_ = 0, pending_next_ = 0;
  std::vector<uint32_t> ranks_;          // by position
  std::vector<uint32_t> offsets_;        // by rank, into positions_
  std::vector<uint32_t> positions_;
};

}  // namespace gk::context
