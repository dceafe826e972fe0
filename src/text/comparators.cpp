// qsort-shaped comparators of the exported interface.

#include <cstring>

#include "graph_korvish.h"

namespace {
int compare_pointed_strings(const void* a, const void* b) {
  return std::strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}
}  // namespace

extern "C" int cmpfunc(const void* a, const void* b) {
  return static_cast<int>(*static_cast<const signed char*>(a)) -
         static_cast<int>(*static_cast<const signed char*>(b));
}

extern "C" int cstring_cmp(const void* a, const void* b) { return compare_pointed_strings(a, b); }
extern "C" int myStrCmp(const void* a, const void* b) { return compare_pointed_strings(a, b); }
extern "C" int cmpstr(const void* a, const void* b) { return compare_pointed_strings(a, b); }

extern "C" int struct_cmp_by_count(const void* a, const void* b) {
  int32_t first, second;
  std::memcpy(&first, a, sizeof first);
  std::memcpy(&second, b, sizeof second);
  // Wrapping difference: exact for the non-negative counts the jobs produce.
  return static_cast<int32_t>(static_cast<uint32_t>(second) - static_cast<uint32_t>(first));
}
