// The two graph jobs: vocabulary, window passes over the corpus files, graph
// file. They differ only in how the corpus files are named and limited.
// Beside them, the pieces of a job that hosts spread over processes: the
// counting of a share of its files, and the adding of counted blocks.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/huge_pages.h"
#include "common/message.h"
#include "common/output_policy.h"
#include "graph/graph_file.h"
#include "graph/piece_plan.h"
#include "graph/share_block.h"
#include "graph/word_index.h"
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

WordIndex vocabulary;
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

// What a job counts: files [first, end) of its corpus, with the vocabulary
// and limits it was given (limits already cut to the matrix).
struct Counting {
  const CorpusFiles& corpus;
  int32_t first, end;
  const char* vocabulary_path;
  int32_t row_limit, column_limit, vocabulary_count;
  PassPart part{};  // of each file's pass: the whole of it unless told
  CountInto into = CountInto::matrix;
};

// Loads the vocabulary and checks every input before the first pass, so
// that a missing one, or one a writer holds, leaves the matrix as it was (a
// host that runs the job again must not count the earlier files twice).
int32_t load_and_check(const char* job, const Counting& c) {
  // Only the entries that the look-up or a line can use are read.
  int32_t needed = std::max(c.column_limit, c.row_limit - 1);
  if (output::Refusal why = vocabulary.load(c.vocabulary_path, c.vocabulary_count, needed, c.column_limit))
    return report(job, output::describe(c.vocabulary_path, why));
  for (int32_t m = c.first; m < c.end; ++m) {
    std::string path = c.corpus.path(m);
    UniqueFd fd;
    if (output::Refusal why = output::open_for_reading(path, fd)) return report(job, output::describe(path, why));
  }
  return 0;
}

// One window pass per file, each with the item limit it has in the whole job.
int32_t count_files(const char* job, const Counting& c) {
  if (c.into == CountInto::share_block)
    share::begin_count(c.row_limit, c.column_limit);
  else
    advise_matrix_pages();
  for (int32_t m = c.first; m < c.end; ++m) {
    std::string path = c.corpus.path(m);
    // A corpus file that an extraction job is writing is not read half-done
    // (one may have started since the check).
    UniqueFd fd;
    if (output::Refusal why = output::open_for_reading(path, fd)) return report(job, output::describe(path, why));
    const PassResult pass = count_pass(fd.get(), c.corpus.limit(m), c.row_limit, vocabulary, c.part, c.into);
    if (pass.read_error != 0) return report(job, msg::file_error(path, pass.read_error));
    // Noted once a file: by its last part, which reads as far as its whole
    // pass does.
    if (pass.unterminated_bytes > 0 && c.part.part == c.part.parts - 1)
      text::note_unterminated(job, path, pass.unterminated_bytes);
  }
  return 0;
}

const char* corpus_argument(const CorpusFiles& corpus) {
  return corpus.numbered ? "corpus_prefix" : "corpus_path";
}

int32_t run_job(const char* job, const CorpusFiles& corpus, const char* vocabulary_path,
                int32_t row_limit, int32_t column_limit, int32_t vocabulary_count,
                const char* graph_path) {
  // Limits beyond the matrix are cut to it, negative ones to 0.
  row_limit = std::clamp(row_limit, 0, kMatrixRows);
  column_limit = std::clamp(column_limit, 0, kMatrixColumns);
  const char* null = !corpus.prefix_or_path ? corpus_argument(corpus)
                     : !vocabulary_path     ? "vocabulary_path"
                     : !graph_path          ? "graph_path"
                                            : nullptr;
  if (null) {
    msg::null_argument(job, null);
    return -1;
  }

  const Counting counting{corpus, 0, corpus.count, vocabulary_path, row_limit, column_limit, vocabulary_count};
  if (load_and_check(job, counting) != 0) return -1;
  GraphFileWriter out;
  if (!out.open(graph_path)) return report(job, out.error());
  if (count_files(job, counting) != 0) return -1;
  write_rows(out, row_limit - 1, column_limit - 1);
  if (!out.commit()) return report(job, out.error());
  return 0;
}

// The checks of a host's call that counts part of a job: a NULL path is
// named (true: it was).
bool null_path(const char* job, const CorpusFiles& corpus, const char* vocabulary_path) {
  const char* null = !corpus.prefix_or_path ? corpus_argument(corpus) : !vocabulary_path ? "vocabulary_path" : nullptr;
  if (null) msg::null_argument(job, null);
  return null != nullptr;
}

// The counting a host asked for, its limits cut to the matrix, every input
// checked before the first count.
int32_t count_checked(const char* job, Counting c) {
  c.row_limit = std::clamp(c.row_limit, 0, kMatrixRows);
  c.column_limit = std::clamp(c.column_limit, 0, kMatrixColumns);
  if (load_and_check(job, c) != 0) return -1;
  return count_files(job, c);
}

constexpr const char kCountJob[] = "graph_korvish_count_corpus_files";

int32_t count_share(const CorpusFiles& corpus, int32_t first_file, int32_t end_file, const char* vocabulary_path,
                    int32_t row_limit, int32_t column_limit, int32_t vocabulary_count) {
  if (null_path(kCountJob, corpus, vocabulary_path)) return -1;
  if (first_file < 0 || first_file > end_file || end_file > corpus.count)
    return report(kCountJob, "files " + std::to_string(first_file) + " to " + std::to_string(end_file) +
                                 " (end excluded) are not a range of the job's " + std::to_string(corpus.count) +
                                 " corpus files");
  return count_checked(kCountJob,
                       {corpus, first_file, end_file, vocabulary_path, row_limit, column_limit, vocabulary_count});
}

constexpr const char kPartJob[] = "graph_korvish_count_corpus_file_part";
constexpr const char kSharePartJob[] = "graph_korvish_share_count_part";

int32_t count_part(const char* job, const CorpusFiles& corpus, int32_t file, int32_t part, int32_t parts,
                   const char* vocabulary_path, int32_t row_limit, int32_t column_limit, int32_t vocabulary_count,
                   CountInto into) {
  if (null_path(job, corpus, vocabulary_path)) return -1;
  if (file < 0 || file >= corpus.count)
    return report(job, "file " + std::to_string(file) + " is not one of the job's " + std::to_string(corpus.count) +
                           " corpus files");
  if (parts < 1 || part < 0 || part >= parts)
    return report(job, "part " + std::to_string(part) + " of " + std::to_string(parts) +
                           " is not a part of a file (0 <= part < parts)");
  return count_checked(job, {corpus, file, file + 1, vocabulary_path, row_limit, column_limit, vocabulary_count,
                             PassPart{part, parts}, into});
}

// A part of a file counted into graph or the share block, from the C
// interface: the file numbered and limited as graph_builder's.
int32_t count_part_guarded(const char* job, CountInto into, const char* corpus_prefix, const char* vocabulary_path,
                           int32_t file_count, int32_t last_file_items, int32_t file, int32_t part, int32_t parts,
                           int32_t row_limit, int32_t column_limit, int32_t vocabulary_count) noexcept {
  const CorpusFiles corpus{corpus_prefix, true, std::max(file_count, 0), last_file_items};
  return msg::guarded(job, -1, [&] {
    return count_part(job, corpus, file, part, parts, vocabulary_path, row_limit, column_limit, vocabulary_count,
                      into);
  });
}

constexpr const char kPiecesJob[] = "graph_korvish_job_pieces";

int64_t job_pieces(const char* corpus_prefix, int32_t file_count, int32_t workers, int32_t* file, int32_t* part,
                   int32_t* parts, int64_t capacity) {
  const char* null = !corpus_prefix ? "corpus_prefix" : nullptr;
  if (!null && capacity > 0) null = !file ? "file" : !part ? "part" : !parts ? "parts" : nullptr;
  if (null) {
    msg::null_argument(kPiecesJob, null);
    return -1;
  }
  if (capacity < 0) return report(kPiecesJob, "capacity " + std::to_string(capacity) + " is negative");
  const std::vector<Piece> plan = plan_pieces(corpus_prefix, file_count, workers);
  const auto n = static_cast<std::size_t>(std::min<int64_t>(capacity, static_cast<int64_t>(plan.size())));
  for (std::size_t g = 0; g < n; ++g) {
    file[g] = plan[g].file;
    part[g] = plan[g].part;
    parts[g] = plan[g].parts;
  }
  return static_cast<int64_t>(plan.size());
}

constexpr const char kShareTakeJob[] = "graph_korvish_share_take";

int64_t take_share(int32_t* rows, int32_t* columns, int64_t* counts, int64_t capacity) {
  if (capacity < 0) return report(kShareTakeJob, "capacity " + std::to_string(capacity) + " is negative");
  if (capacity > 0) {
    const char* null = !rows ? "rows" : !columns ? "columns" : !counts ? "counts" : nullptr;
    if (null) {
      msg::null_argument(kShareTakeJob, null);
      return -1;
    }
  }
  return share::take(rows, columns, counts, capacity);
}

constexpr const char kPrepareJob[] = "graph_korvish_prepare_counts";

// Zeros in [begin, begin + bytes). The pages the process holds are written;
// the whole pages it does not hold (never touched, or swapped out) are given
// back, which makes them zero without the kernel supplying them now: a
// forked worker's first clear of the whole block then costs nothing, where
// writing it would have every page supplied before the first count (a tenth
// to eight tenths of a second for the full block on a machine whose memory
// comes from its host on first use), and its passes take pages as they go.
void zero_range(char* begin, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t from = (start + page - 1) & ~(page - 1), to = (start + bytes) & ~(page - 1);
  std::vector<unsigned char> held;
  if (to <= from || [&] {
        held.resize((to - from) / page);
        return ::mincore(reinterpret_cast<void*>(from), to - from, held.data()) != 0;
      }()) {
    std::memset(begin, 0, bytes);
    return;
  }
  std::memset(begin, 0, from - start);
  std::memset(reinterpret_cast<char*>(to), 0, start + bytes - to);
  for (std::size_t i = 0; i < held.size();) {
    std::size_t j = i;
    const bool in_memory = held[i] & 1;
    while (j < held.size() && (held[j] & 1) == in_memory) ++j;
    auto* run = reinterpret_cast<char*>(from + i * page);
    const std::size_t run_bytes = (j - i) * page;
    // A range the kernel will not drop (locked pages) is written instead.
    if (in_memory || ::madvise(run, run_bytes, MADV_DONTNEED) != 0) std::memset(run, 0, run_bytes);
    i = j;
  }
}

// The block's rows lie end to end when they are whole; otherwise each row's
// part is cleared apart.
void clear_block(int32_t rows, int32_t columns) {
  if (rows == 0 || columns == 0) return;
  if (columns == kMatrixColumns) {
    zero_range(reinterpret_cast<char*>(::graph), sizeof(int32_t) * static_cast<std::size_t>(rows) * kMatrixColumns);
    return;
  }
  for (int32_t r = 0; r < rows; ++r) zero_range(reinterpret_cast<char*>(::graph[r]), sizeof(int32_t) * static_cast<std::size_t>(columns));
}

// The pages of the block taken now, as the passes take them: advised first,
// since a page a host touched before any job stays a small page.
int32_t prepare_counts(int32_t rows, int32_t columns, int32_t clear) {
  if (rows < 0 || rows > kMatrixRows || columns < 0 || columns > kMatrixColumns)
    return report(kPrepareJob, "a block of " + std::to_string(rows) + " x " + std::to_string(columns) +
                                   " is not within the matrix (" + std::to_string(kMatrixRows) + " x " +
                                   std::to_string(kMatrixColumns) + ")");
  advise_matrix_pages();
  if (clear) {
    clear_block(rows, columns);
    return 0;
  }
  constexpr int32_t kCellsPerPage = 4096 / sizeof(int32_t);
  for (int32_t r = 0; r < rows && columns > 0; ++r) {
    int32_t* row = ::graph[r];
    // Each page is written with what it holds: the last cell too, for the
    // page the row ends in.
    for (int32_t k = 0; k < columns; k += kCellsPerPage) *static_cast<volatile int32_t*>(row + k) = row[k];
    *static_cast<volatile int32_t*>(row + columns - 1) = row[columns - 1];
  }
  return 0;
}

constexpr const char kAddJob[] = "graph_korvish_add_counts";

// Every entry is checked before the first is added: a refused call leaves
// the matrix as it was.
int32_t add_counts(const int32_t* rows, const int32_t* columns, const int64_t* counts, int64_t n) {
  if (n < 0) return report(kAddJob, "n " + std::to_string(n) + " is negative");
  if (n > 0) {
    const char* null = !rows ? "rows" : !columns ? "columns" : !counts ? "counts" : nullptr;
    if (null) {
      msg::null_argument(kAddJob, null);
      return -1;
    }
  }
  for (int64_t i = 0; i < n; ++i) {
    const bool inside = rows[i] >= 0 && rows[i] < kMatrixRows && columns[i] >= 0 && columns[i] < kMatrixColumns;
    if (!inside || counts[i] < 0)
      return report(kAddJob, "entry " + std::to_string(i) + " (row " + std::to_string(rows[i]) + ", column " +
                                 std::to_string(columns[i]) + ", count " + std::to_string(counts[i]) + ") " +
                                 (inside ? "has a negative count" : "lies outside the matrix"));
  }
  advise_matrix_pages();  // the entries land all over the matrix too
  // A block's cells come in row-major order but a line or more apart, where
  // the hardware fetches nothing ahead: each cell's line is asked for this
  // many entries before it is added to (a host adding eight blocks as its
  // workers end waits on these adds).
  constexpr int64_t kAhead = 32;
  for (int64_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&::graph[rows[i + kAhead]][columns[i + kAhead]], 1, 3);
    add_to_cell(::graph[rows[i]][columns[i]], counts[i]);
  }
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

extern "C" int32_t graph_korvish_count_corpus_files(const char* corpus_prefix, const char* vocabulary_path,
                                                    int32_t file_count, int32_t last_file_items, int32_t first_file,
                                                    int32_t end_file, int32_t row_limit, int32_t column_limit,
                                                    int32_t vocabulary_count) {
  // Numbered and limited exactly as graph_builder numbers and limits them.
  gk::graph::CorpusFiles corpus{corpus_prefix, true, std::max(file_count, 0), last_file_items};
  return gk::msg::guarded(gk::graph::kCountJob, -1, [&] {
    return gk::graph::count_share(corpus, first_file, end_file, vocabulary_path, row_limit, column_limit,
                                  vocabulary_count);
  });
}

extern "C" int32_t graph_korvish_count_corpus_file_part(const char* corpus_prefix, const char* vocabulary_path,
                                                        int32_t file_count, int32_t last_file_items, int32_t file,
                                                        int32_t part, int32_t parts, int32_t row_limit,
                                                        int32_t column_limit, int32_t vocabulary_count) {
  return gk::graph::count_part_guarded(gk::graph::kPartJob, gk::graph::CountInto::matrix, corpus_prefix,
                                       vocabulary_path, file_count, last_file_items, file, part, parts, row_limit,
                                       column_limit, vocabulary_count);
}

extern "C" int32_t graph_korvish_share_count_part(const char* corpus_prefix, const char* vocabulary_path,
                                                  int32_t file_count, int32_t last_file_items, int32_t file,
                                                  int32_t part, int32_t parts, int32_t row_limit,
                                                  int32_t column_limit, int32_t vocabulary_count) {
  return gk::graph::count_part_guarded(gk::graph::kSharePartJob, gk::graph::CountInto::share_block, corpus_prefix,
                                       vocabulary_path, file_count, last_file_items, file, part, parts, row_limit,
                                       column_limit, vocabulary_count);
}

extern "C" int64_t graph_korvish_job_pieces(const char* corpus_prefix, int32_t file_count, int32_t workers,
                                            int32_t* file, int32_t* part, int32_t* parts, int64_t capacity) {
  return gk::msg::guarded(gk::graph::kPiecesJob, int64_t{-1}, [&]() -> int64_t {
    return gk::graph::job_pieces(corpus_prefix, file_count, workers, file, part, parts, capacity);
  });
}

extern "C" int64_t graph_korvish_share_take(int32_t* rows, int32_t* columns, int64_t* counts, int64_t capacity) {
  return gk::msg::guarded(gk::graph::kShareTakeJob, int64_t{-1},
                          [&] { return gk::graph::take_share(rows, columns, counts, capacity); });
}

extern "C" int32_t graph_korvish_prepare_counts(int32_t rows, int32_t columns, int32_t clear) {
  return gk::msg::guarded(gk::graph::kPrepareJob, -1, [&] { return gk::graph::prepare_counts(rows, columns, clear); });
}

extern "C" int32_t graph_korvish_add_counts(const int32_t* rows, const int32_t* columns, const int64_t* counts,
                                            int64_t n) {
  return gk::msg::guarded(gk::graph::kAddJob, -1, [&] { return gk::graph::add_counts(rows, columns, counts, n); });
}
