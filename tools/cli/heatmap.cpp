/*
 * Builds a square block of counts, either from the lines of a graph file or from the matrix in
 * memory, and paints it as a PNG. Both builders name the columns with the row words and fill the
 * counts row after row, the layout that CountBlock::at indexes. Drawing scales the colours by the
 * block's own largest count, so one count can look different in two pictures.
 */
#include "heatmap.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <unordered_map>

#include "cli.h"
#include "graph_file_reader.h"
#include "graph_korvish.h"
#include "png_file.h"

namespace gk::cli {

std::int64_t CountBlock::largest() const {
  return counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
}

CountBlock block_from_graph_file(const std::string& path, std::size_t k) {
  // Two passes, so that only the block is held: the row words first (the
  // columns are the same words, some of them on later lines), then the
  // counts of those rows.
  GraphFileReader reader(path);
  CountBlock block;
  for (std::string word; block.rows.size() < k && reader.next_row(word);) block.rows.push_back(word);
  block.columns = block.rows;
  std::unordered_map<std::string_view, std::size_t> column_of;
  // The keys are views into block.columns, which must not change while the map is in use. emplace
  // keeps the first index of a repeated word, so a later column of the same word stays 0.
  for (std::size_t c = 0; c < block.columns.size(); ++c) column_of.emplace(block.columns[c], c);
  block.counts.assign(block.rows.size() * block.columns.size(), 0);
  if (block.rows.empty()) return block;

  reader.restart();
  std::string row, word;
  std::int64_t count = 0;
  for (std::size_t r = 0; r < block.rows.size() && reader.next_row(row); ++r) {
    while (reader.next_pair(word, count)) {
      auto it = column_of.find(word);
      if (it == column_of.end()) continue;
      auto& cell = block.counts[r * block.columns.size() + it->second];
      if (cell == 0) cell = count;  // the first listing counts, as a look-up finds it
    }
  }
  return block;
}

CountBlock block_from_matrix(const std::vector<std::string>& words, std::size_t k) {
  constexpr std::size_t kRows = std::extent_v<decltype(graph), 0>;
  k = std::min(k, kRows);
  CountBlock block;
  block.rows.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min(k, words.size())));
  // With 3 words and k = 5 this adds two empty names, so that the names still match the 5 x 5
  // counts.
  block.rows.resize(k);
  block.columns = block.rows;
  block.counts.reserve(k * k);
  for (std::size_t r = 0; r < k; ++r)
    for (std::size_t c = 0; c < k; ++c) block.counts.push_back(graph[r][c]);
  return block;
}

float heat(std::int64_t count, std::int64_t largest) {
  if (largest <= 0 || count <= 0) return 0.0f;
  // Counts of 9 and 99 give log(10) / log(100) = 0.5, where a linear scale would give about 0.09.
  return static_cast<float>(std::log1p(static_cast<double>(count)) /
                            std::log1p(static_cast<double>(largest)));
}

void render_heatmap(const CountBlock& block, std::uint32_t cell, const std::string& png_path) {
  const std::size_t rows = block.rows.size(), columns = block.columns.size();
  if (rows == 0 || columns == 0) throw Failure(png_path + ": no rows to draw");
  // Past this check both sides fit the 32-bit sizes cast below. 100 cells of 163 pixels make 16300
  // and pass; of 164 they make 16400 and are refused.
  if (cell == 0 || rows * cell > kMaxHeatmapSide || columns * cell > kMaxHeatmapSide)
    throw Failure("a heat map of " + std::to_string(columns) + " x " + std::to_string(rows) +
                     " cells of " + std::to_string(cell) + " pixels exceeds " +
                     std::to_string(kMaxHeatmapSide) + " pixels a side");
  const std::int64_t largest = block.largest();
  // One cell row of pixels, reused for the cell's height.
  std::vector<unsigned char> cell_row(columns * cell * 3);
  // No y / cell reaches rows, so the first pixel row is sure to fill cell_row.
  std::size_t drawn_row = rows;
  write_png_rgb(png_path, static_cast<std::uint32_t>(columns * cell),
                static_cast<std::uint32_t>(rows * cell), [&](std::uint32_t y, unsigned char* out) {
                  std::size_t r = y / cell;
                  if (r != drawn_row) {
                    for (std::size_t c = 0; c < columns; ++c) {
                      unsigned char rgb[3];
                      setRGB(rgb, heat(block.at(r, c), largest));
                      // A pixel takes three bytes: with cell = 4, column 2 and i = 1 it starts at
                      // byte (8 + 1) * 3 = 27.
                      for (std::uint32_t i = 0; i < cell; ++i)
                        std::copy(rgb, rgb + 3, cell_row.data() + (c * cell + i) * 3);
                    }
                    drawn_row = r;
                  }
                  std::copy(cell_row.begin(), cell_row.end(), out);
                });
}

}  // namespace gk::cli
