/*
 * Keeps a running total of the heap bytes in use and its high-water mark. The allocating functions
 * first call resolve() to find the real ones, then hand the new block to counted(), which raises
 * the total and, if needed, the peak; free() takes the block off again through uncount(). After
 * reset_peak(), peak() gives the highest total reached since that call. Blocks from the arena
 * enter neither figure.
 */
#include "heap_meter.h"

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstring>

// The program's malloc family preempts the C library's for every shared
// library too; each call is passed on to the next definition and counted by
// usable size. dlsym itself may allocate before the real functions are known:
// those few bytes come from a static arena and are never released.

namespace {

using MallocFn = void* (*)(std::size_t);
using FreeFn = void (*)(void*);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using MemalignFn = void* (*)(std::size_t, std::size_t);
using PosixMemalignFn = int (*)(void**, std::size_t, std::size_t);

MallocFn real_malloc;
FreeFn real_free;
CallocFn real_calloc;
ReallocFn real_realloc;
MemalignFn real_memalign;
MemalignFn real_aligned_alloc;
PosixMemalignFn real_posix_memalign;

alignas(64) char arena[64 * 1024];
std::atomic<std::size_t> arena_used{0};
bool resolving = false;

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

bool from_arena(const void* p) {
  return p >= static_cast<const void*>(arena) && p < static_cast<const void*>(arena + sizeof arena);
}

void* arena_alloc(std::size_t n) {
  // Rounds up to a multiple of 16 to keep each block aligned: a request for 20 bytes takes 32.
  n = (n + 15) & ~std::size_t{15};
  std::size_t at = arena_used.fetch_add(n);
  return at + n <= sizeof arena ? arena + at : nullptr;
}

void resolve() {
  // real_malloc is set last, so it being set means that the other look-ups have been made. An
  // allocation made by dlsym itself comes back here with resolving set and returns at once instead
  // of recursing; malloc then falls back to the arena.
  if (real_malloc || resolving) return;
  resolving = true;
  real_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
  real_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
  real_realloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
  real_memalign = reinterpret_cast<MemalignFn>(dlsym(RTLD_NEXT, "memalign"));
  real_aligned_alloc = reinterpret_cast<MemalignFn>(dlsym(RTLD_NEXT, "aligned_alloc"));
  real_posix_memalign = reinterpret_cast<PosixMemalignFn>(dlsym(RTLD_NEXT, "posix_memalign"));
  real_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
  resolving = false;
}

void* counted(void* p) {
  if (p) {
    std::size_t now = live_bytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = peak_bytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has stored one at least as high.
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}

void uncount(void* p) {
  // This must run before the block is released, since its usable size cannot be read afterwards.
  if (p) live_bytes.fetch_sub(malloc_usable_size(p));
}

}  // namespace

namespace heap_meter {
std::size_t live() { return live_bytes.load(); }
std::size_t peak() { return peak_bytes.load(); }
void reset_peak() { peak_bytes.store(live_bytes.load()); }
}  // namespace heap_meter

extern "C" {

void* malloc(std::size_t n) {
  resolve();
  if (!real_malloc) return arena_alloc(n);
  return counted(real_malloc(n));
}

void free(void* p) {
  if (!p || from_arena(p)) return;
  resolve();
  uncount(p);
  real_free(p);
}

void* calloc(std::size_t n, std::size_t size) {
  resolve();
  if (!real_calloc) {
    void* p = arena_alloc(n * size);  // the arena is zero and never reused
    return p;
  }
  return counted(real_calloc(n, size));
}

void* realloc(void* p, std::size_t n) {
  resolve();
  if (from_arena(p)) {
    void* q = malloc(n);
    // The arena keeps no block sizes, so the copy is bounded by the arena's end instead. It may
    // take in bytes behind the old block, but never reads past the arena.
    std::size_t room = static_cast<std::size_t>(arena + sizeof arena - static_cast<char*>(p));
    if (q) std::memcpy(q, p, n < room ? n : room);
    return q;
  }
  std::size_t old = p ? malloc_usable_size(p) : 0;
  void* q = real_realloc(p, n);
  // When realloc fails for a nonzero n, the old block stays valid and must stay counted. Otherwise
  // its size goes off before the new one is added, so growing from 24 to 40 usable bytes raises
  // the total by 16 and the peak never sees both.
  if (q || n == 0) live_bytes.fetch_sub(old);
  return counted(q);
}

void* memalign(std::size_t align, std::size_t n) {
  resolve();
  return counted(real_memalign(align, n));
}

void* aligned_alloc(std::size_t align, std::size_t n) {
  resolve();
  return counted(real_aligned_alloc(align, n));
}

int posix_memalign(void** out, std::size_t align, std::size_t n) {
  resolve();
  int rc = real_posix_memalign(out, align, n);
  // The pointer in out is only meaningful on success, so a failed call counts nothing.
  if (rc == 0) counted(*out);
  return rc;
}

}  // extern "C"
