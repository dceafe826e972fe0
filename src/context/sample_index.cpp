#include "context/sample_index.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace gk::context {

uint64_t SampleIndex::hash(std::string_view text) {
  // FNV-1a, then a final mix so that the low bits used as bucket index
  // depend on every byte.
  uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3u;
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93u;
  h ^= h >> 32;
  return h;
}

uint32_t SampleIndex::lookup(std::string_view text, uint64_t h, std::size_t& bucket) const {
  const std::size_t mask = buckets_.size() - 1;
  const auto tag = static_cast<uint32_t>(h >> 32);
  for (bucket = h & mask;; bucket = (bucket + 1) & mask) {
    const Bucket& b = buckets_[bucket];
    if (b.id == 0) return kNone;
    if (b.tag == tag && words_[b.id - 1] == text) return b.id - 1;
  }
}

void SampleIndex::grow() {
  std::vector<Bucket> old(buckets_.size() * 2);
  old.swap(buckets_);
  const std::size_t mask = buckets_.size() - 1;
  for (const Bucket& b : old) {
    if (b.id == 0) continue;
    uint64_t h = hash(words_[b.id - 1]);
    std::size_t i = h & mask;
    while (buckets_[i].id != 0) i = (i + 1) & mask;
    buckets_[i] = b;
  }
}

void SampleIndex::add(std::string_view text) {
  uint64_t h = hash(text);
  std::size_t bucket;
  uint32_t id = lookup(text, h, bucket);
  if (id == kNone) {
    id = static_cast<uint32_t>(words_.size());
    words_.push_back(text);
    buckets_[bucket] = {static_cast<uint32_t>(h >> 32), id + 1};
    if (words_.size() * 2 > buckets_.size()) grow();  // load at most one half
  }
  ranks_.push_back(id);  // the id for now; finish() turns it into the rank
}

void SampleIndex::finish() {
  const uint32_t n = distinct();
  // Ranks in strcmp order; the words hold no NUL, so view comparison is
  // strcmp's (bytes as unsigned, a prefix first).
  std::vector<uint32_t> by_rank(n);
  std::iota(by_rank.begin(), by_rank.end(), 0u);
  std::sort(by_rank.begin(), by_rank.end(),
            [&](uint32_t a, uint32_t b) { return words_[a] < words_[b]; });
  std::vector<uint32_t> rank_of(n);
  std::vector<std::string_view> sorted(n);
  for (uint32_t r = 0; r < n; ++r) {
    rank_of[by_rank[r]] = r;
    sorted[r] = words_[by_rank[r]];
  }
  words_.swap(sorted);
  for (Bucket& b : buckets_)
    if (b.id != 0) b.id = rank_of[b.id - 1] + 1;

  offsets_.assign(std::size_t{n} + 1, 0);
  for (uint32_t& r : ranks_) {
    r = rank_of[r];
    ++offsets_[r + 1];
  }
  std::partial_sum(offsets_.begin(), offsets_.end(), offsets_.begin());
  positions_.resize(ranks_.size());
  std::vector<uint32_t> next(offsets_.begin(), offsets_.end() - 1);
  for (uint32_t p = 0; p < size(); ++p) positions_[next[ranks_[p]]++] = p;
}

uint32_t SampleIndex::find(std::string_view word) const {
  std::size_t bucket;
  return lookup(word, hash(word), bucket);
}

}  // namespace gk::context
