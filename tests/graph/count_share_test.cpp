// A graph job's counting spread over shares of its corpus files
// (graph_korvish_count_corpus_files) and the counted blocks added back into
// one matrix (graph_korvish_add_counts): the graph file that graph_builder
// then writes with a file_count of 0 must be the whole job's, byte for byte.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/output_policy.h"
#include "graph_korvish.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using gk::testing::read_file;
using gk::testing::write_file;

constexpr int32_t kWords = 40;
constexpr int32_t kFiles = 5;  // 3 + 2 in two shares, 2 + 2 + 1 in three
// Every file holds more items than the last file's limit, so a share that
// gave its own last file that limit would count less.
constexpr int32_t kItemsPerFile = 1500;
constexpr int32_t kLastFileItems = 700;

// Rows and columns the tests use: every cell a count can reach.
constexpr int32_t kBlock = kWords + 1;

void clear_block() {
  for (int32_t r = 0; r < kBlock; ++r) std::memset(graph[r], 0, sizeof graph[r][0] * kBlock);
}

std::vector<int32_t> copy_block() {
  std::vector<int32_t> cells;
  for (int32_t r = 0; r < kBlock; ++r) cells.insert(cells.end(), graph[r], graph[r] + kBlock);
  return cells;
}

// A counted block in the form the hosts hand it over: its non-zero cells.
struct Entries {
  std::vector<int32_t> rows, columns;
  std::vector<int64_t> counts;
};
Entries nonzero(const std::vector<int32_t>& cells) {
  Entries e;
  for (int32_t i = 0; i < static_cast<int32_t>(cells.size()); ++i)
    if (cells[i] != 0) {
      e.rows.push_back(i / kBlock);
      e.columns.push_back(i % kBlock);
      e.counts.push_back(cells[i]);
    }
  return e;
}

int32_t add(const Entries& e) {
  return graph_korvish_add_counts(e.rows.data(), e.columns.data(), e.counts.data(),
                                  static_cast<int64_t>(e.counts.size()));
}

// Everything the share block holds, taken capacity cells a call; the
// calls' sizes must be full but for the last.
Entries take_share(int64_t capacity) {
  Entries e;
  for (;;) {
    std::vector<int32_t> rows(static_cast<std::size_t>(capacity)), columns(rows.size());
    std::vector<int64_t> counts(rows.size());
    const int64_t n = graph_korvish_share_take(rows.data(), columns.data(), counts.data(), capacity);
    EXPECT_GE(n, 0);
    for (int64_t i = 0; i < n; ++i) {
      e.rows.push_back(rows[i]);
      e.columns.push_back(columns[i]);
      e.counts.push_back(counts[i]);
    }
    if (n < capacity) return e;
  }
}

// The two counts of a part of a file: into the matrix, into the share block.
struct PartCount {
  const char* job;
  int32_t (*count)(const char*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
};
constexpr PartCount kPartCounts[] = {
    {"graph_korvish_count_corpus_file_part", graph_korvish_count_corpus_file_part},
    {"graph_korvish_share_count_part", graph_korvish_share_count_part},
};

struct Outcome {
  int32_t result;
  std::string err;
};
template <class Fn>
Outcome captured(Fn fn) {
  ::testing::internal::CaptureStderr();
  const int32_t result = fn();
  return Outcome{result, ::testing::internal::GetCapturedStderr()};
}

// Vocabulary v.txt of kWords words (one of them twice) and kFiles corpus
// files c0.txt .. of pseudo-random words, other tokens and markers.
class Corpus {
 public:
  Corpus() {
    std::string vocabulary;
    for (int32_t i = 0; i < kWords; ++i) vocabulary += (i == 33 ? "w3" : "w" + std::to_string(i)) + ",";
    write_file(vocab(), vocabulary);
    unsigned state = 77;
    for (int32_t m = 0; m < kFiles; ++m) {
      std::string items = "<doc_id=" + std::to_string(m + 1) + ">,";
      for (int32_t i = 1; i < kItemsPerFile; ++i) {
        state = state * 1103515245u + 12345u;
        const unsigned r = (state >> 16) % 60;
        items += (r < 45   ? "w" + std::to_string(r % kWords)
                  : r < 55 ? "z" + std::to_string(r)
                           : "[block_id=" + std::to_string(i) + "]") +
                 ",";
      }
      write_file(corpus(m), items);
    }
  }
  std::string vocab() const { return dir_ / "v.txt"; }
  std::string prefix() const { return dir_ / "c"; }
  std::string corpus(int32_t m) const { return prefix() + std::to_string(m) + ".txt"; }
  std::string path(const std::string& name) const { return dir_ / name; }

  // graph_builder over files_for_the_job files (0: only writes the matrix).
  int32_t job(int32_t files, const std::string& graph_file) const {
    return graph_builder(nullptr, nullptr, prefix().c_str(), vocab().c_str(), files, kLastFileItems, kBlock,
                         kBlock, kWords, graph_file.c_str());
  }
  int32_t count(int32_t first, int32_t end, int32_t file_count = kFiles) const {
    return graph_korvish_count_corpus_files(prefix().c_str(), vocab().c_str(), file_count, kLastFileItems, first,
                                            end, kBlock, kBlock, kWords);
  }

 private:
  gk::testing::TempDir dir_;
};

// Shares of nearly equal size, in file order: n shares of kFiles files.
std::vector<std::pair<int32_t, int32_t>> shares(int32_t n) {
  std::vector<std::pair<int32_t, int32_t>> ranges;
  for (int32_t s = 0, first = 0; s < n; ++s) {
    const int32_t end = first + kFiles / n + (s < kFiles % n ? 1 : 0);
    ranges.emplace_back(first, end);
    first = end;
  }
  return ranges;
}

class CountShares : public ::testing::Test {
 protected:
  void SetUp() override { clear_block(); }
  void TearDown() override { clear_block(); }
};

// Each share counted from a matrix of zeros, as a process of its own would;
// the blocks added into a matrix that holds what the whole job started from.
// `planted` cells are set before the whole job and before the adding alike.
TEST_F(CountShares, SumToTheWholeJobsMatrixAndGraphFile) {
  Corpus c;
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> planted;  // (cell index, value)
  };
  // Cells near the largest count, one of them 1 below it: a pair that the
  // files count more often than that stops there, in the job and the sum.
  const int32_t w0_w1 = 1, w1_w0 = kBlock, w2_w5 = 2 * kBlock + 5;
  const Case cases[] = {
      {"from zeros", {}},
      {"cells stop at the largest count", {{w0_w1, INT32_MAX - 1}, {w1_w0, INT32_MAX - 40}, {w2_w5, INT32_MAX}}},
      {"a matrix the host left counts in", {{w0_w1, 7}, {w2_w5, 1000}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto plant = [&] {
      clear_block();
      for (auto [cell, value] : k.planted) graph[cell / kBlock][cell % kBlock] = value;
    };
    plant();
    ASSERT_EQ(c.job(kFiles, c.path("whole.txt")), 0);
    const std::vector<int32_t> whole = copy_block();
    const std::string whole_file = read_file(c.path("whole.txt"));
    ASSERT_NE(whole_file.find(",<START>,w"), std::string::npos) << "some neighbours are listed";
    for (auto [cell, value] : k.planted)
      if (value >= INT32_MAX - 1) EXPECT_EQ(whole[cell], INT32_MAX) << "cell " << cell << " stops";

    for (int32_t n : {1, 2, 3, kFiles}) {
      SCOPED_TRACE(std::to_string(n) + " shares");
      std::vector<Entries> blocks;
      for (auto [first, end] : shares(n)) {
        clear_block();
        Outcome r = captured([&] { return c.count(first, end); });
        ASSERT_EQ(r.result, 0) << r.err;
        EXPECT_EQ(r.err, "");
        blocks.push_back(nonzero(copy_block()));
      }
      plant();
      for (const Entries& b : blocks) ASSERT_EQ(add(b), 0);
      EXPECT_EQ(copy_block(), whole);
      const std::string summed = c.path("summed" + std::to_string(n) + ".txt");
      ASSERT_EQ(c.job(0, summed), 0);
      EXPECT_EQ(read_file(summed), whole_file);
    }
  }
}

// The parts of each file's pass, counted one after another into one matrix
// as a worker counts what it takes, give the whole job's matrix: at any
// number of parts, more parts than centres too, with the last file cut by
// its limit, an empty item that ends a file's list halfway, and an
// unfinished last item (noted once, by the last part, as the whole pass
// notes it once).
TEST_F(CountShares, PartsOfEachFileAddUpToItsPass) {
  Corpus c;
  std::string ends_halfway = read_file(c.corpus(2));
  ends_halfway.insert(ends_halfway.find(',', ends_halfway.size() / 2) + 1, ",");
  write_file(c.corpus(2), ends_halfway + "w1,w2,w3,");
  write_file(c.corpus(3), read_file(c.corpus(3)) + "w4,w5,unfinished");
  Outcome whole_run = captured([&] { return c.count(0, kFiles); });
  ASSERT_EQ(whole_run.result, 0) << whole_run.err;
  const std::vector<int32_t> whole = copy_block();
  const auto notes = [](const std::string& err) {
    std::size_t n = 0;
    for (std::size_t at = err.find("note:"); at != std::string::npos; at = err.find("note:", at + 1)) ++n;
    return n;
  };
  ASSERT_EQ(notes(whole_run.err), 1u) << whole_run.err;
  // Into the matrix, and into the share block, whose cells are then added
  // to the matrix.
  for (const PartCount& into : kPartCounts)
    for (int32_t parts : {1, 2, 3, 7, 1600}) {
      SCOPED_TRACE(std::string(into.job) + ", " + std::to_string(parts) + " parts");
      clear_block();
      std::string err;
      for (int32_t m = 0; m < kFiles; ++m)
        for (int32_t p = parts - 1; p >= 0; --p) {  // in any order
          Outcome r = captured([&] {
            return into.count(c.prefix().c_str(), c.vocab().c_str(), kFiles, kLastFileItems, m, p, parts, kBlock,
                              kBlock, kWords);
          });
          ASSERT_EQ(r.result, 0) << r.err;
          err += r.err;
        }
      if (into.count == graph_korvish_share_count_part) ASSERT_EQ(add(take_share(1000)), 0);
      EXPECT_EQ(copy_block(), whole);
      EXPECT_EQ(notes(err), 1u) << err;
    }

  struct Refused {
    int32_t file, part, parts;
    std::string why;
  };
  const Refused refused[] = {
      {-1, 0, 1, "file -1 is not one of the job's 5 corpus files"},
      {kFiles, 0, 1, "file 5 is not one of the job's 5 corpus files"},
      {0, -1, 2, "part -1 of 2 is not a part of a file (0 <= part < parts)"},
      {0, 2, 2, "part 2 of 2 is not a part of a file (0 <= part < parts)"},
      {0, 0, 0, "part 0 of 0 is not a part of a file (0 <= part < parts)"},
  };
  for (const PartCount& into : kPartCounts)
    for (const Refused& k : refused) {
      Outcome r = captured([&] {
        return into.count(c.prefix().c_str(), c.vocab().c_str(), kFiles, kLastFileItems, k.file, k.part, k.parts,
                          kBlock, kBlock, kWords);
      });
      EXPECT_EQ(r.result, -1);
      EXPECT_EQ(r.err, std::string(into.job) + ": " + k.why + "\n");
      EXPECT_EQ(copy_block(), whole) << "nothing counted";
      EXPECT_TRUE(take_share(10).counts.empty()) << "nothing counted";
    }
}

// A cell ends as min(cell + count, INT32_MAX), whatever the count.
TEST_F(CountShares, AddedCountsStopAtTheLargestCount) {
  struct Case {
    int32_t start;
    std::vector<int64_t> counts;
    int32_t end;
  };
  const Case cases[] = {
      {0, {5, 7}, 12},
      {INT32_MAX - 2, {1, 1}, INT32_MAX},
      {INT32_MAX - 2, {3}, INT32_MAX},
      {INT32_MAX - 2, {2, 0}, INT32_MAX},
      {INT32_MAX, {0}, INT32_MAX},
      {INT32_MAX - 5, {INT64_MAX}, INT32_MAX},  // no sum wraps on the way
      {INT32_MIN, {INT64_MAX}, INT32_MAX},
      {-10, {4}, -6},  // a cell the host set negative takes counts as +1s do
      {INT32_MIN, {int64_t{UINT32_MAX}}, INT32_MAX},
      {INT32_MIN, {int64_t{UINT32_MAX} - 1}, INT32_MAX - 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.start) + " + " + std::to_string(k.counts[0]));
    graph[3][4] = k.start;
    const std::vector<int32_t> rows(k.counts.size(), 3), columns(k.counts.size(), 4);
    ASSERT_EQ(graph_korvish_add_counts(rows.data(), columns.data(), k.counts.data(),
                                       static_cast<int64_t>(k.counts.size())),
              0);
    EXPECT_EQ(graph[3][4], k.end);
  }
  // The matrix's last cell is in reach.
  const int32_t row = 5999, column = 11999;
  const int64_t count = 9;
  graph[row][column] = 0;
  EXPECT_EQ(graph_korvish_add_counts(&row, &column, &count, 1), 0);
  EXPECT_EQ(graph[row][column], 9);
  graph[row][column] = 0;
}

TEST_F(CountShares, RefusedAdditionsLeaveTheMatrixAsItWas) {
  struct Case {
    const char* name;
    std::vector<int32_t> rows, columns;
    std::vector<int64_t> counts;
    int64_t n;
    bool null_rows;
    std::string err;
  };
  // The first entry of each is valid: nothing may be added before the refusal.
  const Case cases[] = {
      {"row past the matrix", {0, 6000}, {1, 1}, {3, 3}, 2, false,
       "entry 1 (row 6000, column 1, count 3) lies outside the matrix"},
      {"negative row", {0, -1}, {1, 1}, {3, 3}, 2, false, "entry 1 (row -1, column 1, count 3) lies outside the matrix"},
      {"column past the matrix", {0, 0}, {1, 12000}, {3, 3}, 2, false,
       "entry 1 (row 0, column 12000, count 3) lies outside the matrix"},
      {"negative column", {0, 0}, {1, -5}, {3, 3}, 2, false,
       "entry 1 (row 0, column -5, count 3) lies outside the matrix"},
      {"negative count", {0, 0}, {1, 2}, {3, -1}, 2, false, "entry 1 (row 0, column 2, count -1) has a negative count"},
      {"negative n", {0}, {1}, {3}, -1, false, "n -1 is negative"},
      {"NULL rows", {0}, {1}, {3}, 1, true, "rows is NULL"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    graph[0][1] = 10;
    Outcome r = captured([&] {
      return graph_korvish_add_counts(k.null_rows ? nullptr : k.rows.data(), k.columns.data(), k.counts.data(), k.n);
    });
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, "graph_korvish_add_counts: " + k.err + "\n");
    EXPECT_EQ(graph_korvish_last_error(), "graph_korvish_add_counts: " + k.err);
    EXPECT_EQ(graph[0][1], 10);
    EXPECT_EQ(graph[0][2], 0);
  }
  // Nothing to add: no pointer is read.
  EXPECT_EQ(graph_korvish_add_counts(nullptr, nullptr, nullptr, 0), 0);
  EXPECT_STREQ(graph_korvish_last_error(), "");
}

// Whether the page that holds cell is in memory.
bool resident(const int32_t* cell) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  unsigned char in = 0;
  if (::mincore(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(cell) & ~(page - 1)), 1, &in) != 0) return false;
  return in & 1;
}

// The VmFlags of the mapping that holds address, from /proc/self/smaps.
std::string mapping_flags(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) == 3)  // a mapping's first line
      inside = from <= at && at < to;
    else if (inside && line.rfind("VmFlags:", 0) == 0)
      return line;
  }
  return "";
}

TEST_F(CountShares, PreparedBlocksAreClearedOrKeptAndTheirPagesSupplied) {
  auto plant = [] {
    graph[0][0] = 3;
    graph[2][9] = 5;    // the block's last cell
    graph[2][10] = 7;   // past its columns
    graph[3][0] = 11;   // past its rows
  };
  plant();
  EXPECT_EQ(graph_korvish_prepare_counts(3, 10, 1), 0);
  EXPECT_EQ(graph[0][0], 0);
  EXPECT_EQ(graph[2][9], 0);
  EXPECT_EQ(graph[2][10], 7) << "only the block is cleared";
  EXPECT_EQ(graph[3][0], 11);
  plant();
  EXPECT_EQ(graph_korvish_prepare_counts(3, 10, 0), 0);
  EXPECT_EQ(graph[0][0], 3) << "kept";
  EXPECT_EQ(graph[2][9], 5);

  struct Refused {
    int32_t rows, columns;
  };
  for (Refused k : {Refused{-1, 5}, Refused{6001, 5}, Refused{5, 12001}, Refused{5, -1}}) {
    Outcome r = captured([&] { return graph_korvish_prepare_counts(k.rows, k.columns, 1); });
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, "graph_korvish_prepare_counts: a block of " + std::to_string(k.rows) + " x " +
                         std::to_string(k.columns) + " is not within the matrix (6000 x 12000)\n");
    EXPECT_EQ(graph[0][0], 3) << "nothing touched";
  }
  graph[3][0] = 0;
  graph[2][10] = 0;

  // Rows no other test of this program reaches: supplied by the call (one
  // column a row is a page a row), in the jobs' page policy.
  constexpr int32_t kRows = 1000;
  const bool untouched = !resident(&graph[kRows - 1][0]);
  EXPECT_EQ(graph_korvish_prepare_counts(kRows, 1, 0), 0);
  for (int32_t r = 0; r < kRows; r += 37) EXPECT_TRUE(resident(&graph[r][0])) << "row " << r;
  EXPECT_TRUE(resident(&graph[kRows - 1][0]));
  if (!untouched) std::printf("row %d was in memory before: run alone to see it supplied\n", kRows - 1);
  if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
    const std::string flags = mapping_flags(&graph[kRows / 2][0]);
    ASSERT_NE(flags, "") << "no mapping of the matrix in /proc/self/smaps";
    EXPECT_NE(flags.find(" hg"), std::string::npos) << "not advised as huge pages: " << flags;
  }
  EXPECT_EQ(graph[kRows - 1][0], 0);
}

// A forked worker clears its block before it counts. The pages it holds
// (counts of an earlier share) are zeroed, cell by cell up to the block's
// edges; pages it does not hold stay with the kernel, so that the clear of a
// fresh worker's block supplies nothing and its passes take pages as they
// count. In a child, whose matrix this test may shape as it likes.
TEST_F(CountShares, ClearingABlockZerosHeldPagesAndSuppliesNoOther) {
  struct Seen {
    int32_t whole, part;  // the two calls' results
    int32_t first, middle, last, row_end, past_columns, past_rows;
    bool unheld_before, unheld_after, unheld_reads_zero;
  };
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto child = gk::testing::run_in_child_with_output([&] {
    Seen s{};
    graph[0][0] = 3;
    graph[2500][7] = 9;
    graph[5999][11999] = 4;  // the matrix's last cell, in its last (partial) page
    // A page of row 5000 the child gives back before the clear.
    int32_t* unheld = &graph[5000][6000];
    *unheld = 8;
    const auto unheld_page = reinterpret_cast<uintptr_t>(unheld) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(unheld_page), page, MADV_DONTNEED);
    s.unheld_before = !resident(unheld);
    s.whole = graph_korvish_prepare_counts(6000, 12000, 1);
    s.first = graph[0][0];
    s.middle = graph[2500][7];
    s.last = graph[5999][11999];
    s.unheld_after = !resident(unheld);
    s.unheld_reads_zero = *unheld == 0;
    // A block of part rows: each row's part alone, across its pages.
    graph[100][10999] = 5;
    graph[100][11000] = 7;
    graph[101][0] = 6;
    s.part = graph_korvish_prepare_counts(101, 11000, 1);
    s.row_end = graph[100][10999];
    s.past_columns = graph[100][11000];
    s.past_rows = graph[101][0];
    return s;
  });
  ASSERT_TRUE(child.finished) << child.err;
  const Seen& s = child.result;
  EXPECT_EQ(s.whole, 0) << child.err;
  EXPECT_EQ(s.first, 0);
  EXPECT_EQ(s.middle, 0);
  EXPECT_EQ(s.last, 0) << "the block's last cell";
  ASSERT_TRUE(s.unheld_before) << "the page was not given back: nothing to see";
  EXPECT_TRUE(s.unheld_after) << "the clear had the kernel supply a page the process did not hold";
  EXPECT_TRUE(s.unheld_reads_zero);
  EXPECT_EQ(s.part, 0) << child.err;
  EXPECT_EQ(s.row_end, 0) << "a row's last cell in the block";
  EXPECT_EQ(s.past_columns, 7) << "only the block is cleared";
  EXPECT_EQ(s.past_rows, 6);
}

TEST_F(CountShares, ASharesFilesAreCheckedBeforeAnyIsCounted) {
  Corpus c;
  const std::string job = "graph_korvish_count_corpus_files: ";
  struct Case {
    const char* name;
    int32_t file_count, first, end;
    std::string err;
  };
  const Case ranges[] = {
      {"negative first file", kFiles, -1, 2, "files -1 to 2 (end excluded) are not a range of the job's 5 corpus files"},
      {"end before first", kFiles, 3, 2, "files 3 to 2 (end excluded) are not a range of the job's 5 corpus files"},
      {"end past the job's files", kFiles, 3, 6, "files 3 to 6 (end excluded) are not a range of the job's 5 corpus files"},
      {"a job of no files", -4, 0, 1, "files 0 to 1 (end excluded) are not a range of the job's 0 corpus files"},
  };
  for (const Case& k : ranges) {
    SCOPED_TRACE(k.name);
    Outcome r = captured([&] { return c.count(k.first, k.end, k.file_count); });
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, job + k.err + "\n");
  }

  // A missing file of the share: nothing counted, not even the files before it.
  std::filesystem::rename(c.corpus(3), c.path("aside.txt"));
  Outcome missing = captured([&] { return c.count(2, 4); });
  EXPECT_EQ(missing.result, -1);
  EXPECT_EQ(missing.err, job + c.corpus(3) + ": No such file or directory\n");
  EXPECT_EQ(copy_block(), std::vector<int32_t>(kBlock * kBlock, 0));
  // A missing file of another share is not this share's concern.
  EXPECT_EQ(c.count(0, 2), 0);
  EXPECT_NE(copy_block(), std::vector<int32_t>(kBlock * kBlock, 0));
  clear_block();
  std::filesystem::rename(c.path("aside.txt"), c.corpus(3));

  // A file an extraction job holds is refused at once.
  gk::output::InPlaceFile writer;
  ASSERT_FALSE(gk::output::open_in_place(c.corpus(1), gk::output::InPlaceMode::append, writer));
  Outcome held = captured([&] { return c.count(0, 2); });
  EXPECT_EQ(held.result, -1);
  EXPECT_EQ(held.err, job + c.corpus(1) + ": another job is writing this file\n");
  EXPECT_EQ(copy_block(), std::vector<int32_t>(kBlock * kBlock, 0));
  writer = {};

  struct Null {
    const char *prefix, *vocab, *what;
  };
  const std::string p = c.prefix(), v = c.vocab();
  for (const Null& k : {Null{nullptr, v.c_str(), "corpus_prefix"}, Null{p.c_str(), nullptr, "vocabulary_path"}}) {
    Outcome r = captured([&] {
      return graph_korvish_count_corpus_files(k.prefix, k.vocab, kFiles, kLastFileItems, 0, 1, kBlock, kBlock, kWords);
    });
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, job + k.what + " is NULL\n");
  }
  Outcome no_vocabulary = captured([&] {
    return graph_korvish_count_corpus_files(p.c_str(), c.path("none.txt").c_str(), kFiles, kLastFileItems, 0, 1,
                                            kBlock, kBlock, kWords);
  });
  EXPECT_EQ(no_vocabulary.err, job + c.path("none.txt") + ": No such file or directory\n");
  EXPECT_EQ(copy_block(), std::vector<int32_t>(kBlock * kBlock, 0));
  // An empty share counts nothing and succeeds.
  EXPECT_EQ(c.count(kFiles, kFiles), 0);
  EXPECT_EQ(copy_block(), std::vector<int32_t>(kBlock * kBlock, 0));
}

}  // namespace

// The share block's cells hold 16 bits: a count past them is kept whole.
// Cells a-b and b-a reach 65536 exactly (the cell itself wraps to 0), c-d
// and d-c 70001; graph_builder's matrix has the same. Taken a cell at a
// time and in calls of three; a count between two takes starts the walk
// again, the cells taken already being gone.
TEST_F(CountShares, TheShareBlockKeepsCountsPastItsCellsWidth) {
  gk::testing::TempDir dir;
  write_file(dir / "v.txt", "a,b,c,d,");
  std::string items;
  for (int k = 0; k < 65536; ++k) items += "a,b,z,z,z,z,";
  for (int k = 0; k < 70001; ++k) items += "c,d,z,z,z,z,";
  write_file(dir / "c0.txt", items);
  const std::string prefix = dir / "c", vocab = dir / "v.txt";
  const auto count_share = [&] {
    // Limits that leave no room: the last row and column hold counts.
    return graph_korvish_share_count_part(prefix.c_str(), vocab.c_str(), 1, 10'000'000, 0, 0, 1, 4, 4, 4);
  };
  const std::vector<int64_t> once = {65536, 65536, 70001, 70001};
  const std::vector<int32_t> rows = {0, 1, 2, 3}, columns = {1, 0, 3, 2};

  for (int64_t capacity : {1, 3, 100}) {
    SCOPED_TRACE("taken " + std::to_string(capacity) + " a call");
    ASSERT_EQ(count_share(), 0);
    const Entries e = take_share(capacity);
    EXPECT_EQ(e.rows, rows);
    EXPECT_EQ(e.columns, columns);
    EXPECT_EQ(e.counts, once);
  }

  ASSERT_EQ(graph_builder(nullptr, nullptr, prefix.c_str(), vocab.c_str(), 1, 10'000'000, 5, 5, 4,
                          (dir / "g.txt").c_str()),
            0);
  EXPECT_EQ(graph[0][1], 65536);
  EXPECT_EQ(graph[2][3], 70001);
  for (int32_t r = 0; r < 5; ++r) std::memset(graph[r], 0, sizeof graph[r][0] * 5);

  ASSERT_EQ(count_share(), 0);
  int32_t r = -1, k = -1;
  int64_t n = -1;
  ASSERT_EQ(graph_korvish_share_take(&r, &k, &n, 1), 1);
  EXPECT_EQ(n, 65536);
  ASSERT_EQ(count_share(), 0);
  const Entries again = take_share(2);
  EXPECT_EQ(again.rows, rows);
  EXPECT_EQ(again.counts, (std::vector<int64_t>{65536, 131072, 140002, 140002}));

  struct Refused {
    int32_t *rows, *columns;
    int64_t *counts, capacity;
    std::string why;
  };
  const Refused refused[] = {
      {&r, &k, &n, -1, "capacity -1 is negative"},
      {nullptr, &k, &n, 1, "rows is NULL"},
      {&r, nullptr, &n, 1, "columns is NULL"},
      {&r, &k, nullptr, 1, "counts is NULL"},
  };
  ASSERT_EQ(count_share(), 0);
  for (const Refused& c : refused) {
    Outcome o = captured([&] { return static_cast<int32_t>(graph_korvish_share_take(c.rows, c.columns, c.counts, c.capacity)); });
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.err, "graph_korvish_share_take: " + c.why + "\n");
  }
  EXPECT_EQ(graph_korvish_share_take(nullptr, nullptr, nullptr, 0), 0) << "nothing asked, nothing moved";
  EXPECT_EQ(take_share(100).counts, once) << "a refused take moves nothing";

  // The take skips runs of 32 cells that hold nothing: a row whose only
  // count sits in the last cell of its first run, and one in its first.
  std::string words;
  for (int i = 0; i < 33; ++i) words += "w" + std::to_string(i) + ",";
  write_file(dir / "v33.txt", words);
  write_file(dir / "c0.txt", "w0,w31,z,z,z,z,w0,w31,z,z,z,z,");
  const std::string v33 = dir / "v33.txt";
  ASSERT_EQ(graph_korvish_share_count_part(prefix.c_str(), v33.c_str(), 1, 10'000'000, 0, 0, 1, 33, 33, 33), 0);
  const Entries edges = take_share(100);
  EXPECT_EQ(edges.rows, (std::vector<int32_t>{0, 31}));
  EXPECT_EQ(edges.columns, (std::vector<int32_t>{31, 0}));
  EXPECT_EQ(edges.counts, (std::vector<int64_t>{2, 2}));
}

// The plan of a job's pieces: whole files, then the last ones (one a
// worker, regular files only) in 2 to 8 parts; counted piece by piece, the
// job's counts.
TEST_F(CountShares, AJobsPiecesAreItsFilesWithTheLastOnesInParts) {
  Corpus c;
  ASSERT_EQ(c.count(0, kFiles), 0);
  const std::vector<int32_t> whole = copy_block();
  const auto plan = [&](int32_t files, int32_t workers) {
    std::vector<int32_t> file(100, -7), part(100, -7), parts(100, -7);
    const int64_t n = graph_korvish_job_pieces(c.prefix().c_str(), files, workers, file.data(), part.data(),
                                               parts.data(), 100);
    std::string text;
    for (int64_t g = 0; g < std::min<int64_t>(n, 100); ++g)
      text += std::to_string(file[g]) + (parts[g] == 1 ? "" : "." + std::to_string(part[g]) + "/" + std::to_string(parts[g])) + " ";
    EXPECT_EQ(file[static_cast<std::size_t>(std::max<int64_t>(n, 0))], -7) << "nothing past the pieces";
    return std::to_string(n) + ": " + text;
  };
  struct Case {
    int32_t files, workers;
    std::string pieces;
  };
  const Case cases[] = {
      {5, 1, "8: 0 1 2 3 4.0/4 4.1/4 4.2/4 4.3/4 "},
      {5, 0, "8: 0 1 2 3 4.0/4 4.1/4 4.2/4 4.3/4 "},
      {5, 2, "11: 0 1 2 3.0/4 3.1/4 3.2/4 3.3/4 4.0/4 4.1/4 4.2/4 4.3/4 "},
      {2, 3, "12: 0.0/6 0.1/6 0.2/6 0.3/6 0.4/6 0.5/6 1.0/6 1.1/6 1.2/6 1.3/6 1.4/6 1.5/6 "},
      {1, 64, "8: 0.0/8 0.1/8 0.2/8 0.3/8 0.4/8 0.5/8 0.6/8 0.7/8 "},
      {0, 4, "0: "},
      {7, 2, "7: 0 1 2 3 4 5 6 "},  // c5 and c6 are missing: not regular files
  };
  for (const Case& k : cases) EXPECT_EQ(plan(k.files, k.workers), k.pieces) << k.files << " files, " << k.workers;

  // Counted piece by piece, in plan order, the plan of 3 workers is the job.
  clear_block();
  std::vector<int32_t> file(64), part(64), parts(64);
  const int64_t n = graph_korvish_job_pieces(c.prefix().c_str(), kFiles, 3, file.data(), part.data(), parts.data(), 64);
  ASSERT_GT(n, kFiles);
  for (int64_t g = 0; g < n; ++g)
    ASSERT_EQ(graph_korvish_count_corpus_file_part(c.prefix().c_str(), c.vocab().c_str(), kFiles, kLastFileItems,
                                                   file[g], part[g], parts[g], kBlock, kBlock, kWords),
              0);
  EXPECT_EQ(copy_block(), whole);

  // A FIFO among the last files stays whole; a short list gets the first.
  std::filesystem::remove(c.corpus(kFiles - 1));
  ASSERT_EQ(::mkfifo(c.corpus(kFiles - 1).c_str(), 0600), 0);
  EXPECT_EQ(plan(kFiles, 2), "8: 0 1 2 3.0/4 3.1/4 3.2/4 3.3/4 4 ");
  EXPECT_EQ(graph_korvish_job_pieces(c.prefix().c_str(), kFiles, 2, file.data(), part.data(), parts.data(), 2), 8);
  EXPECT_EQ(file[1], 1);

  struct Refused {
    const char* prefix;
    int32_t* file;
    int64_t capacity;
    std::string why;
  };
  const std::string prefix = c.prefix();
  const Refused refused[] = {
      {nullptr, file.data(), 1, "corpus_prefix is NULL"},
      {prefix.c_str(), nullptr, 1, "file is NULL"},
      {prefix.c_str(), file.data(), -1, "capacity -1 is negative"},
  };
  for (const Refused& k : refused) {
    Outcome r = captured([&] {
      return static_cast<int32_t>(graph_korvish_job_pieces(k.prefix, kFiles, 2, k.file, part.data(), parts.data(), k.capacity));
    });
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, "graph_korvish_job_pieces: " + k.why + "\n");
  }
  EXPECT_EQ(graph_korvish_job_pieces(c.prefix().c_str(), kFiles, 2, nullptr, nullptr, nullptr, 0), 8);
}
