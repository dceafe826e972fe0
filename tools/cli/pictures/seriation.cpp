#include "pictures/seriation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gk::cli {

namespace {

// Cosine distances between the words' symmetric log rows, n x n.
std::vector<double> distances(const std::vector<std::int64_t>& counts, std::size_t n) {
  std::vector<double> rows(n * n), norm(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double strongest = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      double v = std::log1p(static_cast<double>(std::max<std::int64_t>(0, counts[i * n + j])) +
                            static_cast<double>(std::max<std::int64_t>(0, counts[j * n + i])));
      rows[i * n + j] = v;
      strongest = std::max(strongest, v);
    }
    // A word is its own strongest neighbour: two words that go together are
    // then alike, though neither stands in its own row.
    rows[i * n + i] = strongest;
    for (std::size_t j = 0; j < n; ++j) norm[i] += rows[i * n + j] * rows[i * n + j];
  }
  for (auto& v : norm) v = std::sqrt(v);
  std::vector<double> d(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      double dot = 0;
      for (std::size_t k = 0; k < n; ++k) dot += rows[i * n + k] * rows[j * n + k];
      double cosine = norm[i] > 0 && norm[j] > 0 ? dot / (norm[i] * norm[j]) : 0.0;
      d[i * n + j] = d[j * n + i] = 1.0 - cosine;
    }
  return d;
}

}  // namespace

std::vector<std::size_t> cluster_order(const std::vector<std::int64_t>& counts, std::size_t n) {
  if (n == 0) return {};
  std::vector<double> d = distances(counts, n);
  // Cluster i lives in slot i until it is joined into another slot.
  std::vector<std::vector<std::size_t>> leaves(n);
  std::vector<std::size_t> size(n, 1);
  std::vector<bool> alive(n, true);
  for (std::size_t i = 0; i < n; ++i) leaves[i] = {i};

  std::vector<std::size_t> chain;
  for (std::size_t clusters = n; clusters > 1;) {
    if (chain.empty()) {
      std::size_t first = 0;
      while (!alive[first]) ++first;
      chain.push_back(first);
    }
    std::size_t a = chain.back();
    // The nearest other cluster; on a tie the one before a in the chain, so
    // that the chain always ends in a pair of mutual nearest neighbours.
    std::size_t previous = chain.size() >= 2 ? chain[chain.size() - 2] : n;
    std::size_t b = n;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < n; ++k) {
      if (!alive[k] || k == a) continue;
      double dk = d[a * n + k];
      if (dk < best || (dk == best && k == previous)) {
        best = dk;
        b = k;
      }
    }
    if (b != previous) {
      chain.push_back(b);
      continue;
    }
    chain.pop_back();
    chain.pop_back();
    // Join into the slot of the cluster that holds the earlier word: its
    // leaves first. A slot's first leaf is its earliest word.
    std::size_t keep = leaves[a].front() < leaves[b].front() ? a : b;
    std::size_t gone = keep == a ? b : a;
    for (std::size_t k = 0; k < n; ++k) {
      if (!alive[k] || k == a || k == b) continue;
      double joined = (static_cast<double>(size[a]) * d[a * n + k] +
                       static_cast<double>(size[b]) * d[b * n + k]) /
                      static_cast<double>(size[a] + size[b]);
      d[keep * n + k] = d[k * n + keep] = joined;
    }
    leaves[keep].insert(leaves[keep].end(), leaves[gone].begin(), leaves[gone].end());
    leaves[gone].clear();
    size[keep] += size[gone];
    alive[gone] = false;
    --clusters;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (alive[i]) return leaves[i];
  return {};
}

}  // namespace gk::cli
