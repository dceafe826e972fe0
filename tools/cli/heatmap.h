#pragma once
// Heat maps of co-occurrence counts: a block of counts with its row and
// column words, rendered through the library's colour ramp on a log scale.

#include <cstdint>
#include <string>
#include <vector>

namespace gk::cli {

struct CountBlock {
  std::vector<std::string> rows, columns;
  std::vector<std::int64_t> counts;  // rows.size() x columns.size(), row after row

  std::int64_t at(std::size_t r, std::size_t c) const { return counts[r * columns.size() + c]; }
  std::int64_t largest() const;
};

// Rows are the first k lines of the graph file (fewer when it has fewer),
// columns the same words in the same order; a cell holds the count that the
// row's line lists for the column's word, 0 when it lists none. So the block
// of a graph job's file is the most frequent words against themselves.
CountBlock block_from_graph_file(const std::string& path, std::size_t k);

// Rows and columns 0 .. k - 1 of the co-occurrence matrix `graph` as the
// graph jobs of this process have left it (k at most its 6000 rows), named by
// the first k words (the vocabulary; missing names stay empty).
CountBlock block_from_matrix(const std::vector<std::string>& words, std::size_t k);

// log(1 + count) / log(1 + largest): 0 for no count, 1 for the largest; counts
// spread over orders of magnitude stay apart. 0 when largest is 0.
float heat(std::int64_t count, std::int64_t largest);

// Largest side of a heat map, in pixels.
inline constexpr std::uint32_t kMaxHeatmapSide = 16384;

// Truecolour PNG, each cell a square of cell x cell pixels coloured by setRGB
// of its heat, rows top to bottom and columns left to right.
void render_heatmap(const CountBlock& block, std::uint32_t cell, const std::string& png_path);

}  // namespace gk::cli
