#include "graph/window_pass.h"

#include <algorithm>
#include <climits>

#include "graph/share_block.h"
#include "graph_korvish.h"

alignas(64) int32_t graph[gk::graph::kMatrixRows][gk::graph::kMatrixColumns];

namespace gk::graph {
namespace {

constexpr std::size_t kChunk = 8192;  // centres per chunk
// The window names the cells of the centres to come: they are fetched this
// many centres ahead, so that more misses are under way than out-of-order
// execution starts by itself (a third off the pass on the benchmark).
constexpr std::size_t kPrefetchAhead = 32;

// window[t] holds item base - 3 + t, so the centre base + t is window[t + 3]
// with its neighbours at window[t] .. window[t + 6].
alignas(64) int32_t window[kChunk + 6 + kPrefetchAhead];

// The cells a pass counts into: the matrix graph, whose cells stop at
// INT32_MAX, or the share block, whose cells wrap and are noted aside.
struct MatrixCells {
  using Cell = int32_t;
  static auto& row(uint32_t r) { return ::graph[r]; }  // the array: the sanitized build checks its index
  // Saturating +1: a cell stops at INT32_MAX.
  static void bump(Cell* row, int32_t, int32_t column) { row[column] += row[column] != INT32_MAX; }
};
struct ShareCells {
  using Cell = uint16_t;
  static auto& row(uint32_t r) { return share::cells[r]; }
  static void bump(Cell* row, int32_t centre, int32_t column) {
    if (__builtin_expect(++row[column] == 0, 0)) share::note_wrap(centre, column);
  }
};

// Fetches the cell (row, column), or the row's first cell when column is -1
// (a place that holds no word): a pointer before the row would be undefined
// even if never read. Written as the cell's address, not as a row pointer
// plus an offset, so that the sanitized build checks the index.
template <typename Cells>
inline void prefetch_cell(uint32_t row, int32_t column) {
  __builtin_prefetch(&Cells::row(row)[std::max(column, 0)], 0, 3);
}

template <typename Cells>
void count_chunk(std::size_t centres, int32_t row_limit) {
  const auto limit = static_cast<uint32_t>(row_limit);
  for (std::size_t t = 0; t < centres; ++t) {
    // Written out, not looped over the six places: the compiler keeps such
    // a loop and its array, a third more instructions a centre.
    {
      const int32_t* ahead = window + t + kPrefetchAhead;  // may lie past the chunk: the window has room
      const auto c = static_cast<uint32_t>(ahead[3]);
      if (c < limit) {
        // A read prefetch: the write form needs an instruction beyond the
        // x86-64 baseline.
        prefetch_cell<Cells>(c, ahead[0]);
        prefetch_cell<Cells>(c, ahead[1]);
        prefetch_cell<Cells>(c, ahead[2]);
        prefetch_cell<Cells>(c, ahead[4]);
        prefetch_cell<Cells>(c, ahead[5]);
        prefetch_cell<Cells>(c, ahead[6]);
      }
    }
    const int32_t* w = window + t;
    const int32_t centre = w[3];
    if (static_cast<uint32_t>(centre) >= limit) continue;
    typename Cells::Cell* row = Cells::row(static_cast<uint32_t>(centre));
    // The look-up gives only indices below column_limit.
    if (w[0] >= 0 && w[0] != centre) Cells::bump(row, centre, w[0]);
    if (w[1] >= 0 && w[1] != centre) Cells::bump(row, centre, w[1]);
    if (w[2] >= 0 && w[2] != centre) Cells::bump(row, centre, w[2]);
    if (w[4] >= 0 && w[4] != centre) Cells::bump(row, centre, w[4]);
    if (w[5] >= 0 && w[5] != centre) Cells::bump(row, centre, w[5]);
    if (w[6] >= 0 && w[6] != centre) Cells::bump(row, centre, w[6]);
  }
}

}  // namespace

PassResult count_pass(int fd, int64_t item_limit, int32_t row_limit, const WordIndex& vocabulary, PassPart part,
                      CountInto into) {
  const int64_t n = std::min(item_limit, kItemLimitCap);
  // With an item limit of N, items 0 .. N - 5 are centres, and an item is
  // read only while it can still be a neighbour of one: up to item N - 4,
  // so N - 3 items (four at the least, which fill the first window).
  const int64_t to_read = std::max<int64_t>(4, n - 3);
  const int64_t all_centres = std::max<int64_t>(0, n - 4);
  // This part's centres [first, centres): the parts' slices tile them.
  const int64_t parts = std::max<int64_t>(part.parts, 1), p = std::clamp<int64_t>(part.part, 0, parts - 1);
  const int64_t first = all_centres * p / parts, centres = all_centres * (p + 1) / parts;
  // A part reads from the first neighbour of its first centre to the last
  // neighbour of its last (the whole pass: from item 0).
  const int64_t before = std::min<int64_t>(3, first);
  const int64_t read_limit = p == parts - 1 ? to_read : std::min(to_read, centres + 3);
  row_limit = std::clamp(row_limit, 0, kMatrixRows);
  IndexStream items(fd, vocabulary, read_limit);
  if (static_cast<int64_t>(items.skip(first - before)) < first - before)
    return {items.read_error(), items.unterminated_bytes()};

  // window[t] holds item base - 3 + t: the part's first centre is window[3],
  // with the items before it (none before item 0) at window[3 - before ..].
  std::fill(std::begin(window), std::end(window), -1);
  int64_t read = first - before +
                 static_cast<int64_t>(items.read(window + 3 - before, static_cast<std::size_t>(before) + kChunk + 3));
  std::fill(window + (read - first) + 3, window + kChunk + 6, -1);
  for (int64_t base = first;;) {
    // Centres past the last item read hold -1 and count nothing.
    const int64_t end = std::min(centres, read);
    if (end <= base) break;
    const auto chunk = static_cast<std::size_t>(std::min<int64_t>(kChunk, end - base));
    if (into == CountInto::share_block)
      count_chunk<ShareCells>(chunk, row_limit);
    else
      count_chunk<MatrixCells>(chunk, row_limit);
    base += kChunk;
    if (base >= end) break;
    std::copy(window + kChunk, window + kChunk + 6, window);
    std::size_t got = items.read(window + 6, kChunk);
    std::fill(window + 6 + got, window + kChunk + 6, -1);
    read += static_cast<int64_t>(got);
  }
  return {items.read_error(), items.unterminated_bytes()};
}

}  // namespace gk::graph
