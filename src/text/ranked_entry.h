#pragma once
// A neighbour word with its count, as the graph and context jobs rank them
// before writing a line of a graph file.

#include <cstdint>

namespace gk::text {

struct RankedEntry {
  int32_t count;  // first: struct_cmp_by_count reads only this
  char word[52];
};
static_assert(sizeof(RankedEntry) == 56 && alignof(RankedEntry) == 4);

// The jobs' ranked lists have room for this many entries per line.
inline constexpr int kRankedListCapacity = 50000;

}  // namespace gk::text
