#pragma once
// The one limit on a field (a word or a count) of a graph file line, shared
// by the writer, the reader and the vocabulary of the graph jobs: a word a
// job keeps is never longer, so every file a job writes can be read back.

#include <cstddef>

namespace gk::graph {

inline constexpr std::size_t kMaxGraphField = std::size_t{4} << 20;

}  // namespace gk::graph
