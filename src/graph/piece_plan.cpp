/*
 * Lists the earlier files whole, then the last ones, at most one per worker, as consecutive parts
 * where stat finds a regular file. A file that stat fails on stays one piece.
 */
#include "graph/piece_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "text/corpus_names.h"

namespace gk::graph {

std::vector<Piece> plan_pieces(const std::string& corpus_prefix, int32_t file_count, int32_t workers) {
  const int32_t files = std::max(file_count, 0);
  workers = std::max(workers, 1);
  // With 10 files and 4 workers, cut is 4 and parts (16 + 3) / 4 = 4; 2 files and 8 workers give
  // 16, clamped to 8.
  const int32_t cut = std::min(files, workers);
  // Four pieces a worker in the last stretch.
  const int32_t parts = cut == 0 ? 1 : std::clamp((4 * workers + cut - 1) / cut, 2, kMostParts);
  const int32_t whole = files - cut;
  std::vector<bool> regular;
  int64_t pieces = whole;
  for (int32_t m = whole; m < files; ++m) {
    struct stat st{};
    regular.push_back(::stat(text::numbered_corpus_file(corpus_prefix, m).c_str(), &st) == 0 && S_ISREG(st.st_mode));
    pieces += regular.back() ? parts : 1;
  }
  // Uncut, each file is one piece, so the plan cannot exceed INT32_MAX entries.
  if (pieces > INT32_MAX) regular.assign(regular.size(), false);
  std::vector<Piece> plan;
  plan.reserve(static_cast<std::size_t>(std::min<int64_t>(pieces, INT32_MAX)));
  for (int32_t m = 0; m < whole; ++m) plan.push_back({m, 0, 1});
  for (int32_t m = whole; m < files; ++m) {
    const int32_t n = regular[static_cast<std::size_t>(m - whole)] ? parts : 1;
    for (int32_t p = 0; p < n; ++p) plan.push_back({m, p, n});
  }
  return plan;
}

}  // namespace gk::graph
