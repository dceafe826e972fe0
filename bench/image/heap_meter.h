#pragma once
// Live heap bytes of the whole process (every library's malloc included),
// counted by wrapping the allocator: the bench's measure of peak memory.

#include <cstddef>

namespace heap_meter {

std::size_t live();  // bytes allocated and not yet freed
std::size_t peak();  // highest live() since the last reset_peak()
void reset_peak();   // peak() = live()

}  // namespace heap_meter
