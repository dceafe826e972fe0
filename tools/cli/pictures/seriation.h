#pragma once
// An order of the words of a square block of counts in which words with like
// neighbours stand together: the leaves of an agglomerative clustering.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gk::cli {

// counts is n x n, row after row. Each word is described by its row of the
// block made symmetric, log(1 + a[i][j] + a[j][i]), with the row's largest
// value as its own; two words are as far apart as 1 - the cosine of their
// rows (1 when either row is empty). Clusters are
// joined by average linkage (nearest-neighbour chain), and each join puts the
// cluster holding the earlier word first, so that the order is fully set by
// the block. Returns the word indices in leaf order.
std::vector<std::size_t> cluster_order(const std::vector<std::int64_t>& counts, std::size_t n);

}  // namespace gk::cli
