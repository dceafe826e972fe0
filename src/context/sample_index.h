#pragma once
// Index of a corpus sample, built once per context table job: every distinct
// word gets a rank in strcmp order, every position the rank of its word, and
// every rank the ascending list of its positions. With it a vocabulary word
// costs only its own occurrences instead of a pass over the whole sample, and
// equal ranks stand for equal words, so counting replaces sorting text.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace gk::context {

class SampleIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  void reserve(uint32_t positions) { ranks_.reserve(positions); }
  // Appends the word of the next position. text must stay valid and
  // unchanged until the index is dropped (the job passes its sample slot).
  void add(std::string_view text);
  // Ends the adding: assigns the ranks and builds the position lists.
  void finish();

  uint32_t size() const { return static_cast<uint32_t>(ranks_.size()); }
  uint32_t distinct() const { return static_cast<uint32_t>(words_.size()); }
  // Rank of the word, kNone when it stands nowhere in the sample.
  uint32_t find(std::string_view word) const;
  uint32_t rank_at(uint32_t position) const { return ranks_[position]; }
  std::string_view word(uint32_t rank) const { return words_[rank]; }
  // Positions of the word of that rank, ascending.
  std::span<const uint32_t> positions(uint32_t rank) const {
    return {positions_.data() + offsets_[rank], offsets_[rank + 1] - offsets_[rank]};
  }

 private:
  struct Bucket {
    uint32_t tag;  // high half of the hash
    uint32_t id;   // word id + 1; 0 marks an empty bucket
  };
  static uint64_t hash(std::string_view text);
  uint32_t lookup(std::string_view text, uint64_t h, std::size_t& bucket) const;
  void grow();

  std::vector<Bucket> buckets_ = std::vector<Bucket>(1 << 12);
  std::vector<std::string_view> words_;  // by id: first appearance, then rank
  std::vector<uint32_t> ranks_;          // by position
  std::vector<uint32_t> offsets_;        // by rank, into positions_
  std::vector<uint32_t> positions_;
};

}  // namespace gk::context
