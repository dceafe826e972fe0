#include "graph/share_block.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/huge_pages.h"

alignas(64) uint16_t gk::graph::share::cells[gk::graph::kMatrixRows][gk::graph::kMatrixColumns];

namespace gk::graph::share {
namespace {

using Key = uint32_t;  // row * kMatrixColumns + column: the matrix has fewer than 2^32 cells
constexpr Key kNoKey = UINT32_MAX;

struct State {
  std::vector<Key> wraps;  // one key a wrap; sorted while a take is under way
  int32_t rows = 0, columns = 0;  // the extent counted into since the last full take
  bool taking = false;
  Key at = 0;              // the take's next key to look at
  std::size_t wrap_at = 0;  // its next wrap
};
State state;

Key key_of(int32_t row, int32_t column) { return static_cast<Key>(row) * kMatrixColumns + static_cast<Key>(column); }

// The first key from `from` on, within the extent, whose cell holds a count,
// or kNoKey. Most cells are 0: a run of 32 (one 64-byte line, as every row
// starts on one) is tested at once and skipped whole.
Key next_counted(Key from) {
  constexpr int32_t kRun = 32;
  for (int32_t r = static_cast<int32_t>(from / kMatrixColumns); r < state.rows; ++r) {
    const uint16_t* row = cells[r];
    int32_t k = r == static_cast<int32_t>(from / kMatrixColumns) ? static_cast<int32_t>(from % kMatrixColumns) : 0;
    for (; k < state.columns && k % kRun != 0; ++k)
      if (row[k] != 0) return key_of(r, k);
    for (; k + kRun <= state.columns; k += kRun) {
      uint64_t lanes[kRun / 4];
      std::memcpy(lanes, row + k, sizeof lanes);
      uint64_t any = 0;
      for (uint64_t lane : lanes) any |= lane;
      if (any == 0) continue;
      for (int32_t i = k; i < k + kRun; ++i)
        if (row[i] != 0) return key_of(r, i);
    }
    for (; k < state.columns; ++k)
      if (row[k] != 0) return key_of(r, k);
  }
  return kNoKey;
}

}  // namespace

void note_wrap(int32_t row, int32_t column) { state.wraps.push_back(key_of(row, column)); }

void begin_count(int32_t rows, int32_t columns) {
  static const bool advised = (advise_huge_pages(cells, sizeof cells), true);
  (void)advised;
  if (state.taking) {
    state.wraps.erase(state.wraps.begin(), state.wraps.begin() + static_cast<std::ptrdiff_t>(state.wrap_at));
    state.taking = false;
  }
  state.rows = std::max(state.rows, rows);
  state.columns = std::max(state.columns, columns);
}

int64_t take(int32_t* rows, int32_t* columns, int64_t* counts, int64_t capacity) {
  State& s = state;
  if (!s.taking) {
    std::sort(s.wraps.begin(), s.wraps.end());
    s.taking = true;
    s.at = 0;
    s.wrap_at = 0;
  }
  int64_t n = 0;
  Key next_cell = next_counted(s.at);
  for (; n < capacity; ++n) {
    const Key next_wrap = s.wrap_at < s.wraps.size() ? s.wraps[s.wrap_at] : kNoKey;
    const Key key = std::min(next_cell, next_wrap);
    if (key == kNoKey) break;
    const int32_t r = static_cast<int32_t>(key / kMatrixColumns), c = static_cast<int32_t>(key % kMatrixColumns);
    int64_t count = 0;
    if (key == next_cell) {
      count = cells[r][c];
      cells[r][c] = 0;
    }
    // A cell whose wraps left it at 0 has only them.
    for (; s.wrap_at < s.wraps.size() && s.wraps[s.wrap_at] == key; ++s.wrap_at) count += kWrap;
    rows[n] = r;
    columns[n] = c;
    counts[n] = count;
    s.at = key + 1;
    if (key == next_cell) next_cell = next_counted(s.at);
  }
  if (n < capacity) s = State{};
  return n;
}

}  // namespace gk::graph::share
