#pragma once
// graph_builder's counting spread over worker processes: `graph --jobs N`.
// The library is not reentrant and starts no thread, so the tool forks:
// each worker takes pieces of the library's plan (graph_korvish_job_pieces)
// one at a time, as it is free (whole corpus files, and parts of the passes
// over the last ones), counts them into its share block
// (graph_korvish_share_count_part: 2 bytes a cell, half the pages and cache
// lines of a copy of the matrix) and sends the counted cells
// (graph_korvish_share_take) through a pipe; the tool adds them into its own matrix as they come
// (graph_korvish_add_counts: cells stop at the largest count, as the job's
// own do) and, once every worker has sent all of its counts, writes the graph
// file with graph_builder and a file count of 0. The graph file is the one a
// single process writes, byte for byte.

#include <cstdint>

#include "jobs/jobs.h"

namespace gk::cli {

// The worker count `graph` takes when not told: the cores this process may
// run on (sched_getaffinity), no more than the corpus files there are when
// one is missing, at most kMostParts a file when the files are fewer than
// the cores (the last files are counted in parts of their passes, at most
// kMostParts a file), and no more than the available memory (MemAvailable
// of /proc/meminfo) holds once the tool's own block is taken (row limit x
// column limit cells of 4 bytes): each worker takes its share block (as many
// cells, of 2 bytes) and kWorkerMargin besides. 1 at the least.
inline constexpr std::int32_t kMaxGraphJobs = 1024;  // --jobs
inline constexpr std::int64_t kWorkerMargin = std::int64_t{64} << 20;
// The most parts the library's plan (graph_korvish_job_pieces) cuts a file
// into.
inline constexpr std::int32_t kMostParts = 8;
std::int32_t default_graph_jobs(const GraphJob& job);

// The counting of job's corpus files in `jobs` worker processes (at most
// one a piece), its sum left in the matrix for graph_builder to write. A worker
// that fails (a file missing or being written, memory, a signal) fails the
// whole job with a Failure naming the file it was counting and its reason,
// and the others are killed. The progress line shows the bytes the workers have read.
void count_in_workers(const GraphJob& job, std::int32_t jobs, bool progress);

}  // namespace gk::cli
