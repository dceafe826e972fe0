/*
 * Resolves the words queued by add() in batches against a linearly probed table: a new text gets
 * the next number, and each position records its word's number and raises that word's count.
 * finish() flushes the last partial batch and turns the counts into position lists, so it runs
 * once, after the last add().
 */
#include "context/sample_index.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace gk::context {

// On kNone, bucket is the empty slot where the word belongs; the load limit guarantees one, so the
// probe ends.
[[gnu::always_inline]] inline uint32_t SampleIndex::lookup(std::string_view text, const Key& key, uint64_t h,
                             std::size_t& bucket) const {
  const std::size_t mask = buckets_.size() - 1;
  for (bucket = h & mask;; bucket = (bucket + 1) & mask) {
    const Bucket& b = buckets_[bucket];
    if (b.number == 0) return kNone;
    if (b.key == key && (text.size() < kReadable || words_[b.number - 1] == text)) return b.number - 1;
  }
}

void SampleIndex::grow() {
  std::vector<Bucket> old(buckets_.size() * 2);
  old.swap(buckets_);
  const std::size_t mask = buckets_.size() - 1;
  for (const Bucket& b : old) {
    if (b.number == 0) continue;
    std::size_t i = hash(b.key, words_[b.number - 1]) & mask;
    while (buckets_[i].number != 0) i = (i + 1) & mask;
    buckets_[i] = b;
  }
}

void SampleIndex::insert_pending() {
  for (std::size_t i = 0; i < pending_count_; ++i) {
    const Pending& p = pending_[i];
    std::size_t bucket;
    uint32_t number = lookup(p.text, p.key, p.hash, bucket);
    if (number == kNone) {
      number = static_cast<uint32_t>(words_.size());
      words_.push_back(p.text);
      offsets_.push_back(0);
      // Filled before grow(), which moves the buckets and makes this index stale.
      buckets_[bucket] = {p.key, number + 1, 0};
      if (words_.size() * 2 > buckets_.size()) grow();  // load at most one half
    }
    numbers_.push_back(number);
    ++offsets_[number];
  }
  pending_count_ = 0;
}

void SampleIndex::finish() {
  insert_pending();

  // Counts to offsets, then every position into its word's list.
  offsets_.push_back(0);
  // Counts 2, 1, 3 and the added 0 become 0, 2, 3, 6, so word 1 owns [2, 3).
  std::exclusive_scan(offsets_.begin(), offsets_.end(), offsets_.begin(), 0u);
  positions_.resize(numbers_.size());
  std::vector<uint32_t> next(offsets_.begin(), offsets_.end() - 1);
  for (uint32_t p = 0; p < size(); ++p) positions_[next[numbers_[p]]++] = p;
}

uint32_t SampleIndex::find(std::string_view word) const {
  // Unpadded, as the caller's word may have fewer than kReadable readable bytes.
  const Key key = key_of(word, false);
  std::size_t bucket;
  return lookup(word, key, hash(key, word), bucket);
}

}  // namespace gk::context
