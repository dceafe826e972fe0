#include "text/stop_words.h"

#include <fcntl.h>

#include <algorithm>
#include <bit>

#include "common/unique_fd.h"
#include "graph_korvish.h"
#include "text/item_reader.h"
#include "text/token_pipeline.h"

char stop_words[2000][100];

namespace gk::text {
namespace {

std::size_t slot_length(const char* slot) { return strnlen(slot, kSlotBytes); }

bool slot_equals(const char* slot, const char* word, std::size_t len) {
  // First byte, then length, then the bytes: most slots fail on the first.
  return slot[0] == word[0] && slot_length(slot) == len && std::memcmp(slot, word, len) == 0;
}

int32_t clamp_count(int32_t n) { return n < 0 ? 0 : (n > kStopSlots ? kStopSlots : n); }

}  // namespace

int32_t stop_words_loader(const char* path, output::Refusal* why) {
  const auto refused = [&](output::Refusal r) {
    errno = r.err;
    if (why) *why = std::move(r);
    return -1;
  };
  UniqueFd fd;
  if (output::Refusal r = output::open_list(path, fd)) return refused(std::move(r));
  char buffer[64 * 1024];
  ItemReader reader(fd.get(), buffer, ItemReader::EmptyItem::skipped);
  ItemReader::Item item;
  int32_t stored = 0;
  while (stored < kStopSlots && reader.next(item)) {
    if (!stored_as_stop_word(item.text, item.truncated)) continue;
    std::memcpy(stop_words[stored], item.text.data(), item.text.size());
    stop_words[stored][item.text.size()] = '\0';
    ++stored;
  }
  if (reader.read_failed()) return refused({reader.read_error(), ""});
  return stored;
}

StopSet::StopSet(int32_t n) : n_(clamp_count(n)) {
  // Eight times the words keeps a short list in the first-level cache. A
  // few multipliers are tried for one that leaves no word more than one
  // slot from home, so that a look-up compares two slots only; a list for
  // which none does keeps the first, and its look-ups compare a few more.
  std::size_t size = 64;
  while (size < 8 * static_cast<std::size_t>(n_) && size < kSlots) size *= 2;
  std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
  for (int attempt = 0; attempt < 16; ++attempt, multiplier += 0xD1B54A32D192ED04ull) {
    build(size, multiplier);
    if (span_ <= 2) return;
  }
  build(size, 0x9E3779B97F4A7C15ull);
}

void StopSet::build(std::size_t size, std::uint64_t multiplier) {
  mask_ = size - 1;
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
  multiplier_ = multiplier;
  span_ = 2;
  std::fill(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(size), kFree);
  slots_[0] = Key{0, 0};  // the key of a piece without a token, at its home
  for (int32_t i = 0; i < n_; ++i) {
    const std::size_t len = slot_length(stop_words[i]);
    empty_listed_ |= len == 0;
    if (len == 0 || len > kMaxKey) continue;  // contains() answers those itself
    alignas(16) char key[16] = {};
    std::memcpy(key, stop_words[i], len);
    std::size_t at = home(key), distance = 0;
    while (!equal(slots_[at], key) && !equal(slots_[at], reinterpret_cast<const char*>(&kFree))) {
      at = (at + 1) & mask_;
      ++distance;
    }
    std::memcpy(&slots_[at], key, sizeof key);
    span_ = std::max(span_, distance + 1);
  }
  slots_[size] = slots_[0];
}

bool StopSet::contains_long(std::string_view token) const {
  for (int32_t i = 0; i < n_; ++i)
    if (slot_equals(stop_words[i], token.data(), token.size())) return true;
  return false;
}

}  // namespace gk::text

extern "C" int32_t stop_words_checker(const char* word, int32_t n) {
  if (!word) return 0;
  const std::size_t len = std::strlen(word);
  if (len >= gk::text::kSlotBytes) return 0;
  n = gk::text::clamp_count(n);
  // A slot equals the word exactly when its first len + 1 bytes are the
  // word and its NUL, and slots are 100 bytes wide, so the first 8 of those
  // bytes are compared as one word: a short word needs nothing more.
  const std::size_t head = len + 1 < 8 ? len + 1 : 8;
  std::uint64_t key = 0;
  std::memcpy(&key, word, head);
  const std::uint64_t mask = head == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * head)) - 1;
  for (int32_t i = 0; i < n; ++i) {
    std::uint64_t slot;
    std::memcpy(&slot, stop_words[i], sizeof slot);
    if ((slot & mask) != key) continue;
    if (len + 1 <= 8 || std::memcmp(stop_words[i] + 8, word + 8, len + 1 - 8) == 0) return 1;
  }
  return 0;
}
