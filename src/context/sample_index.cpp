#include "context/sample_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

namespace gk::context {

[[gnu::always_inline]] inline SampleIndex::Key SampleIndex::key_of(std::string_view text, bool padded) {
  Key key{0, 0};
  const std::size_t n = std::min(text.size(), kReadable);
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

[[gnu::always_inline]] inline uint64_t SampleIndex::hash(const Key& key, std::string_view text) {
  uint64_t h = (key.lo ^ 0x9e3779b97f4a7c15u) * 0xbf58476d1ce4e5b9u;
  h ^= (key.hi + h) * 0x94d049bb133111ebu;
  for (std::size_t i = kReadable; i < text.size(); ++i)  // the rest of a long word
    h = (h ^ static_cast<unsigned char>(text[i])) * 0x100000001b3u;
  h ^= h >> 31;
  h *= 0xd6e8feb86659fd93u;
  h ^= h >> 32;
  return h;
}

uint32_t SampleIndex::lookup(std::string_view text, const Key& key, uint64_t h,
                             std::size_t& bucket) const {
  const std::size_t mask = buckets_.size() - 1;
  for (bucket = h & mask;; bucket = (bucket + 1) & mask) {
    const Bucket& b = buckets_[bucket];
    if (b.id == 0) return kNone;
    if (b.key == key && (text.size() < kReadable || words_[b.id - 1] == text)) return b.id - 1;
  }
}

void SampleIndex::grow() {
  std::vector<Bucket> old(buckets_.size() * 2);
  old.swap(buckets_);
  const std::size_t mask = buckets_.size() - 1;
  for (const Bucket& b : old) {
    if (b.id == 0) continue;
    std::size_t i = hash(b.key, words_[b.id - 1]) & mask;
    while (buckets_[i].id != 0) i = (i + 1) & mask;
    buckets_[i] = b;
  }
}

void SampleIndex::insert(const Pending& p) {
  std::size_t bucket;
  uint32_t id = lookup(p.text, p.key, p.hash, bucket);
  if (id == kNone) {
    id = static_cast<uint32_t>(words_.size());
    words_.push_back(p.text);
    buckets_[bucket] = {p.key, id + 1, 0};
    if (words_.size() * 2 > buckets_.size()) grow();  // load at most one half
  }
  ranks_.push_back(id);  // the id for now; finish() turns it into the rank
}

void SampleIndex::add(std::string_view word, char* slot) {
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
  __builtin_prefetch(&buckets_[h & (buckets_.size() - 1)]);
  // The words are looked up in their order, each kAhead words after its
  // bucket was asked for, so the fetches overlap.
  std::size_t at;
  if (pending_count_ < kAhead) {
    at = pending_count_++;
  } else {
    at = pending_next_;
    insert(pending_[at]);
    pending_next_ = (at + 1) % kAhead;
  }
  Pending& p = pending_[at];
  p.text = {slot, word.size()};
  p.key.lo = key.lo;
  p.key.hi = key.hi;
  p.hash = h;
}

void SampleIndex::finish() {
  for (std::size_t i = 0; i < pending_count_; ++i) insert(pending_[(pending_next_ + i) % kAhead]);
  pending_count_ = pending_next_ = 0;

  const uint32_t n = distinct();
  // Ranks in strcmp order. The first 16 bytes, read as big-endian numbers,
  // order as strcmp does (a word holds no NUL, so a shorter one, padded with
  // zeros, comes first); only words that share them are compared whole.
  struct SortKey {
    uint64_t first, second;
    uint32_t id;
  };
  std::vector<SortKey> order(n);
  std::vector<Key> keys(n);
  for (const Bucket& b : buckets_)
    if (b.id != 0) keys[b.id - 1] = b.key;
  for (uint32_t id = 0; id < n; ++id) {
    uint64_t lo = keys[id].lo, hi = keys[id].hi;
    if constexpr (std::endian::native == std::endian::little) {
      lo = __builtin_bswap64(lo);
      hi = __builtin_bswap64(hi);
    }
    order[id] = {lo, hi, id};
  }
  std::sort(order.begin(), order.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return words_[a.id] < words_[b.id];
  });
  std::vector<uint32_t> rank_of(n);
  std::vector<std::string_view> words(n);
  for (uint32_t r = 0; r < n; ++r) {
    rank_of[order[r].id] = r;
    words[r] = words_[order[r].id];
  }
  words_.swap(words);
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
  const Key key = key_of(word, false);
  std::size_t bucket;
  return lookup(word, key, hash(key, word), bucket);
}

}  // namespace gk::context
