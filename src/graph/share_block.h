#pragma once
// The share block: where a worker process counts its share of a graph job,
// beside the matrix graph. Its cells take 2 bytes, not 4: a worker's block
// is taken from the kernel page by page, and eight of them count at once
// into one last-level cache, so half the bytes is half the pages to supply
// and half the lines to fetch (eight workers count a share in about two
// thirds of the time). A cell that passes 65535 wraps to 0, and the 65536
// it lost is noted aside, so the counts are exact; a cell of a file's pass
// gets at most 60 million +1s, so the notes are few (a few a file).

#include <cstdint>

#include "graph/word_index.h"

namespace gk::graph::share {

inline constexpr int64_t kWrap = 65536;

// The cells, row-major like graph's.
extern uint16_t cells[kMatrixRows][kMatrixColumns];

// A cell wrapped to 0: notes its 65536. May throw std::bad_alloc.
void note_wrap(int32_t row, int32_t column);

// Readies the block for a count of rows 0 .. rows - 1, columns
// 0 .. columns - 1: huge pages advised (once), and the block's extent,
// which take() scans, widened to them. A take left half-way is ended: what
// it took is gone from the block, the rest stays.
void begin_count(int32_t rows, int32_t columns);

// Moves up to capacity cells that hold a count out of the block, in
// row-major order, each with its whole count (wraps included), and sets
// them to 0; a later call goes on where this one stopped. Returns how many
// it moved: fewer than capacity once the block holds no count, which then
// forgets its extent.
int64_t take(int32_t* rows, int32_t* columns, int64_t* counts, int64_t capacity);

}  // namespace gk::graph::share
