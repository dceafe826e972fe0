// The two graph jobs: vocabulary, window passes over the corpus files, graph
// file. They differ only in how the corpus files are named and limited.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/huge_pages.h"
#include "common/message.h"
#include "common/output_policy.h"
#include "graph/graph_file.h"
#include "graph/vocabulary.h"
#include "graph/window_pass.h"
#include "graph_korvish.h"
#include "text/corpus_names.h"
#include "text/item_reader.h"

namespace gk::graph {
namespace {

constexpr int32_t kCountThreshold = 4;  // a neighbour is listed above this count
constexpr int kListedNeighbours = 200;

// A listed neighbour as one sort key: the count, complemented so that the
// largest comes first, above the column, so that equal counts keep column
// order (struct_cmp_by_count's order, made total). A count is above the
// threshold, so never negative.
using RankedColumn = uint64_t;
RankedColumn ranked_column(int32_t count, int32_t column) {
  return uint64_t{~static_cast<uint32_t>(count)} << 32 | static_cast<uint32_t>(column);
}
int32_t count_of(RankedColumn r) { return static_cast<int32_t>(~static_cast<uint32_t>(r >> 32)); }
int32_t column_of(RankedColumn r) { return static_cast<int32_t>(r & 0xFFFFFFFFu); }

Vocabulary vocabulary;
RankedColumn ranked[kListedNeighbours];

// The corpus files of one job: numbered files (prefix + m + ".txt", the last
// one with its own item limit) or a single file named in full.
struct CorpusFiles {
  const char* prefix_or_path;  // the prefix of numbered files, or the one file's path
  bool numbered;
  int32_t count;
  int32_t last_limit;

  std::string path(int32_t m) const {
    return numbered ? text::numbered_corpus_file(prefix_or_path, m) : std::string(prefix_or_path);
  }
  int64_t limit(int32_t m) const { return m == count - 1 ? last_limit : kItemLimitCap; }
};

int32_t report(const char* job, const std::string& line) {
  msg::fail_job(job, line);
  return -1;
}

// Counts are scattered over the whole matrix: huge pages spare most of the
// TLB misses. Given once per process.
void advise_matrix_pages() {
  static const bool advised = (advise_huge_pages(::graph, sizeof ::graph), true);
  (void)advised;
}

// Index of the first column in [k, end) of row with a count above the
// threshold, or end. Most of a row is below it: blocks of 16 are tested with
// vector compares and skipped whole.
int32_t next_listed(const int32_t* row, int32_t k, int32_t end) {
  using Lanes = int32_t __attribute__((vector_size(16)));
  constexpr int32_t kBlock = 16;
  for (; k + kBlock <= end; k += kBlock) {
    Lanes v[4];
    std::memcpy(v, row + k, sizeof v);
    Lanes above = (v[0] > kCountThreshold) | (v[1] > kCountThreshold) | (v[2] > kCountThreshold) |
                  (v[3] > kCountThreshold);
    uint64_t halves[2];
    std::memcpy(halves, &above, sizeof halves);
    if (halves[0] | halves[1]) break;
  }
  for (; k < end; ++k)
    if (row[k] > kCountThreshold) return k;
  return end;
}

// One line per row 0 .. rows - 1: the first kListedNeighbours columns
// 0 .. columns - 1, in column order, whose count passes the threshold,
// sorted by count, largest first.
void write_rows(GraphFileWriter& out, int32_t rows, int32_t columns) {
  for (int32_t j = 0; j < rows; ++j) {
    const int32_t* row = ::graph[j];
    out.begin_line(vocabulary.word(j));
    int listed = 0;
    for (int32_t k = next_listed(row, 0, columns); k < columns && listed < kListedNeighbours;
         k = next_listed(row, k + 1, columns))
      ranked[listed++] = ranked_column(row[k], k);
    // No sort buffer (qsort may allocate one).
    std::sort(ranked, ranked + listed);
    for (int i = 0; i < listed; ++i) out.neighbour(vocabulary.word(column_of(ranked[i])), count_of(ranked[i]));
    out.end_line();
  }
}

int32_t run_job(const char* job, const CorpusFiles& corpus, const char* vocabulary_path,
                int32_t row_limit, int32_t column_limit, int32_t vocabulary_count,
                const char* graph_path) {
  // Limits beyond the matrix are cut to it, negative ones to 0.
  row_limit = std::clamp(row_limit, 0, kMatrixRows);
  column_limit = std::clamp(column_limit, 0, kMatrixColumns);
  const char* null = !corpus.prefix_or_path ? (corpus.numbered ? "corpus_prefix" : "corpus_path")
                     : !vocabulary_path       ? "vocabulary_path"
                     : !graph_path            ? "graph_path"
                                              : nullptr;
  if (null) {
    msg::null_argument(job, null);
    return -1;
  }

  // Only the entries that the look-up or a line can use are read.
  int32_t needed = std::max(column_limit, row_limit - 1);
  if (output::Refusal why = vocabulary.load(vocabulary_path, vocabulary_count, needed, column_limit))
    return report(job, output::describe(vocabulary_path, why));
  // Every input is checked before the first pass, so that a missing one,
  // or one a writer holds, leaves the matrix as it was (a host that runs
  // the job again must not count the earlier files twice).
  for (int32_t m = 0; m < corpus.count; ++m) {
    std::string path = corpus.path(m);
    UniqueFd fd;
    if (output::Refusal why = output::open_for_reading(path, fd)) return report(job, output::describe(path, why));
  }
  GraphFileWriter out;
  if (!out.open(graph_path)) return report(job, out.error());

  advise_matrix_pages();
  for (int32_t m = 0; m < corpus.count; ++m) {
    std::string path = corpus.path(m);
    // A corpus file that an extraction job is writing is not read half-done
    // (one may have started since the check).
    UniqueFd fd;
    if (output::Refusal why = output::open_for_reading(path, fd)) return report(job, output::describe(path, why));
    const PassResult pass = count_pass(fd.get(), corpus.limit(m), row_limit, vocabulary);
    if (pass.read_error != 0) return report(job, msg::file_error(path, pass.read_error));
    if (pass.unterminated_bytes > 0) text::note_unterminated(job, path, pass.unterminated_bytes);
  }
  write_rows(out, row_limit - 1, column_limit - 1);
  if (!out.commit()) return report(job, out.error());
  return 0;
}

// File names and the writer allocate; nothing may throw across the C
// interface.
int32_t run_guarded(const char* job, const CorpusFiles& corpus, const char* vocabulary_path,
                    int32_t row_limit, int32_t column_limit, int32_t vocabulary_count,
                    const char* graph_path) noexcept {
  return msg::guarded(job, -1, [&] {
    return run_job(job, corpus, vocabulary_path, row_limit, column_limit, vocabulary_count, graph_path);
  });
}

}  // namespace
}  // namespace gk::graph

extern "C" int32_t graph_builder(void*, void*, const char* corpus_prefix, const char* vocabulary_path,
                                 int32_t file_count, int32_t last_file_items, int32_t row_limit,
                                 int32_t column_limit, int32_t vocabulary_count, const char* graph_path) {
  gk::graph::CorpusFiles corpus{corpus_prefix, true, std::max(file_count, 0), last_file_items};
  return gk::graph::run_guarded("graph_builder", corpus, vocabulary_path, row_limit, column_limit,
                            vocabulary_count, graph_path);
}

extern "C" int32_t graph_builder_old_works(void*, void*, const char* corpus_path, const char* vocabulary_path,
                                           int32_t, int32_t item_count, int32_t row_limit, int32_t column_limit,
                                           int32_t vocabulary_count, const char* graph_path) {
  gk::graph::CorpusFiles corpus{corpus_path, false, 1, item_count};
  return gk::graph::run_guarded("graph_builder_old_works", corpus, vocabulary_path, row_limit, column_limit,
                            vocabulary_count, graph_path);
}
