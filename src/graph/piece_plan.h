#pragma once
// The pieces a graph job's counting is cut into for a number of worker
// processes, in the order they take them: the files in their order, the last
// ones (one a worker) cut into equal parts of their passes, so that the
// workers' ends even out to a fraction of a file instead of up to a whole
// one, and a job of fewer files than workers keeps every worker busy. Only
// regular files are cut: each part reads its file from the start, which a
// FIFO or a device gives only once.

#include <cstdint>
#include <string>
#include <vector>

namespace gk::graph {

// A part of a pass reads the items before it again: a part of a full file
// still counts a million centres or more at this many.
inline constexpr int32_t kMostParts = 8;

struct Piece {
  int32_t file = -1, part = 0, parts = 1;
};

// The job's pieces for `workers` workers (at least 1). Their numbers fit 32
// bits: a job of more pieces than that is counted in whole files.
std::vector<Piece> plan_pieces(const std::string& corpus_prefix, int32_t file_count, int32_t workers);

}  // namespace gk::graph
