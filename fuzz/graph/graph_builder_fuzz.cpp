// graph_builder and graph_builder_old_works on a vocabulary and up to three
// corpus files cut from the input, with small (and some huge or negative)
// limits, against the literal jobs of tests/reference, which follow the
// rules word for word. The touched corner of the matrix must hold the same
// counts, and the graph files must agree up to the order of neighbours of
// equal count.
//
// Input (fuzz/support/fuzz_input.h): a boolean "graph_builder_old_works";
// the file count (-1 to 3); a boolean "a host-left row 0 in the matrix";
// last_file_items, row_limit, column_limit and vocabulary_count, each a small
// number or one of a few special ones; a byte, the fifth argument of the old
// job (not read) or the seed of the host-left row; then the vocabulary file
// and corpus files 0 and 1, each up to a '|', and corpus file 2, the rest.
// Line feeds in the vocabulary become tabs, since the graph files are
// compared line by line.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "graph/window_pass.h"
#include "graph_korvish.h"
#include "reference/graph_file_form.h"
#include "reference/literal_graph_builder.h"
#include "support/fuzz_input.h"
#include "support/fuzz_support.h"

namespace {

using gk::reference::literal_matrix;

// The vocabulary file is cut after its 64th item, so that no index found is
// above 63; with the host-left row, every cell that can hold a count lies in
// this corner of the matrix. It is compared whole, then cleared.
constexpr int kVocabularyItems = 64;
constexpr int kHostColumns = 320;
constexpr int kRegionRows = kVocabularyItems + 8;
constexpr int kRegionColumns = kHostColumns + 8;
constexpr int32_t kRows = std::extent_v<decltype(graph)>;
constexpr int32_t kColumns = std::extent_v<decltype(graph), 1>;
constexpr int32_t kItemCap = gk::graph::kItemLimitCap;

void clear_corner() {
  for (int32_t r = 0; r < kRegionRows; ++r) {
    std::memset(graph[r], 0, sizeof(int32_t) * kRegionColumns);
    std::memset(literal_matrix()[r], 0, sizeof(int32_t) * kRegionColumns);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gk::fuzz::FuzzInput in(data, size);
  const bool old_works = in.boolean();
  const int32_t file_count = in.integer(-1, 3);
  const bool host_row = in.boolean();
  const int32_t items =
      in.integer_or_special(-8, 71, {kItemCap - 1, kItemCap, kItemCap + 1, INT32_MAX, INT32_MIN, 1 << 30});
  int32_t row_limit = in.integer_or_special(-4, 75, {kRows - 1, kRows, kRows + 1, kRows + 1000, INT32_MAX, INT32_MIN});
  int32_t column_limit =
      in.integer_or_special(-4, 75, {kColumns - 1, kColumns, kColumns + 1, kColumns + 8000, INT32_MAX, INT32_MIN});
  const int32_t vocabulary_count =
      in.integer_or_special(-4, 75, {kRows, kColumns, kColumns + 1, 100'000, INT32_MAX, INT32_MIN});
  // Not both huge: every row of the matrix over every column would make each run slow.
  if (row_limit > 100 && column_limit > 100) column_limit %= 80;
  const uint8_t extra = in.byte();

  std::string parts[4];
  for (int i = 0; i < 3; ++i) parts[i] = in.until('|');
  parts[3] = in.rest();
  std::replace(parts[0].begin(), parts[0].end(), '\n', '\t');
  // Cut the vocabulary after its kVocabularyItems-th comma.
  for (std::size_t pos = 0, n = 0; (pos = parts[0].find(',', pos)) != std::string::npos; ++pos)
    if (++n == kVocabularyItems) {
      parts[0].resize(pos + 1);
      break;
    }

  const auto& dir = gk::fuzz::scratch_dir();
  const std::string vocabulary_path = dir / "v.txt", prefix = dir / "c", graph_path = dir / "g.txt",
                    literal_path = dir / "literal.txt";
  gk::testing::write_file(vocabulary_path, parts[0]);
  for (int m = 0; m < 3; ++m) gk::testing::write_file(prefix + std::to_string(m) + ".txt", parts[1 + m]);

  // The host may leave counts in the matrix: row 0 over kHostColumns
  // columns, more than 200 of them above the threshold.
  if (host_row) {
    for (int32_t k = 0; k < kHostColumns; ++k) {
      const int32_t v = static_cast<int32_t>(((extra + 1u) * 2654435761u * static_cast<uint32_t>(k + 1)) >> 28);
      graph[0][k] = v;
      literal_matrix()[0][k] = v;
    }
  }

  int32_t result;
  bool literal_ran;
  if (old_works) {
    const std::string corpus = prefix + "0.txt";
    result = graph_builder_old_works(nullptr, nullptr, corpus.c_str(), vocabulary_path.c_str(), extra, items,
                                     row_limit, column_limit, vocabulary_count, graph_path.c_str());
    literal_ran = gk::reference::literal_graph_builder_old_works(corpus, vocabulary_path, items, row_limit,
                                                                 column_limit, vocabulary_count, literal_path);
  } else {
    result = graph_builder(nullptr, nullptr, prefix.c_str(), vocabulary_path.c_str(), file_count, items, row_limit,
                           column_limit, vocabulary_count, graph_path.c_str());
    literal_ran = gk::reference::literal_graph_builder(prefix, vocabulary_path, file_count, items, row_limit,
                                                       column_limit, vocabulary_count, literal_path);
  }
  FUZZ_CHECK(result == 0, "result %d", result);
  FUZZ_CHECK(literal_ran, "the literal job cannot open its files");

  for (int32_t r = 0; r < kRegionRows; ++r)
    for (int32_t k = 0; k < kRegionColumns; ++k)
      FUZZ_CHECK(graph[r][k] == literal_matrix()[r][k], "cell %d, %d holds %d, literal job %d", r, k, graph[r][k],
                 literal_matrix()[r][k]);
  // Both keep equal counts in column order, so the files are mostly the
  // same bytes; only where they are not is the free order sorted out.
  const std::string file = gk::testing::read_file(graph_path), literal = gk::testing::read_file(literal_path);
  if (file != literal) {
    const std::string got = gk::reference::canonical_graph_file(file);
    const std::string want = gk::reference::canonical_graph_file(literal);
    FUZZ_CHECK(gk::reference::is_graph_file(want), "literal job: %s", want.c_str());
    FUZZ_CHECK(got == want, "graph file\n%s\nliteral job\n%s", got.c_str(), want.c_str());
  }

  clear_corner();
  return 0;
}
