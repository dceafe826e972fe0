#pragma once
// A neighbour word with its count, as the context job ranks them before it
// writes a line of its table (the graph jobs rank columns, whose words may
// be longer than an entry holds).

#include <cstdint>

namespace gk::text {

struct RankedEntry {
  int32_t count;  // first: struct_cmp_by_count reads only this
  char word[52];
};
static_assert(sizeof(RankedEntry) == 56 && alignof(RankedEntry) == 4);

}  // namespace gk::text
