#pragma once
// Owning pointers to handles of C libraries (the driver's clients and
// cursors, bson documents, buffers from malloc): each is destroyed by its
// library's own function.

#include <cstdlib>
#include <memory>

namespace gk {

template <class T, void (*Destroy)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p) Destroy(p);
  }
};

template <class T, void (*Destroy)(T*)>
using CHandle = std::unique_ptr<T, Deleter<T, Destroy>>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace gk
