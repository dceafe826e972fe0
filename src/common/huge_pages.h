#pragma once
// A hint that a large static table be backed by huge pages: counts land all
// over the co-occurrence matrix and a big sample fills the sample table from
// its start, where 4 KiB pages cost a TLB miss or a fault each. Only a hint;
// memory is still taken only where written.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace gk {

// The whole pages inside [begin, begin + bytes).
inline void advise_huge_pages(void* begin, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace gk
