// The graph jobs through their exported entry points. The matrix is shared by
// every test of this program: each test clears the rows it can touch.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph_korvish.h"
#include "common/output_policy.h"
#include "common/unique_fd.h"
#include "graph/window_pass.h"
#include "reference/graph_file_form.h"
#include "reference/literal_graph_builder.h"
#include "support/child_process.h"
#include "support/devices.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace {

using gk::testing::read_file;
using gk::testing::TempDir;
using gk::testing::write_file;

constexpr int kMatrixRows = std::extent_v<decltype(graph)>;
constexpr int kItemCap = gk::graph::kItemLimitCap;
// No test uses a vocabulary index at or above this as a row.
constexpr int kTestRows = 300;

// The rows of both matrices, the job's and the literal jobs'.
void clear_test_rows() {
  std::memset(graph, 0, sizeof graph[0] * kTestRows);
  std::memset(gk::reference::literal_matrix(), 0, sizeof graph[0] * kTestRows);
}

std::string list(const std::vector<std::string>& items) {
  std::string s;
  for (const auto& item : items) s += item + ",";
  return s;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

using Neighbours = std::vector<std::pair<std::string, int>>;
std::string line(const std::string& row, const Neighbours& neighbours = {}) {
  std::string s = row + ",<START>,";
  for (const auto& [word, count] : neighbours) s += word + "," + std::to_string(count) + ",";
  return s + "<END>\n";
}

// The graph file with each line's runs of equal counts in word order (their
// order is free); fails the test when the text is no graph file.
std::string canonical(const std::string& text) {
  std::string form = gk::reference::canonical_graph_file(text);
  EXPECT_TRUE(gk::reference::is_graph_file(form)) << form;
  return form;
}

struct Run {
  int32_t result;
  std::string err;
};

enum class Job { builder, old_works };
const char* name(Job job) { return job == Job::builder ? "graph_builder" : "graph_builder_old_works"; }

// Scratch folder with vocabulary "v.txt", corpus files "c<m>.txt" and graph
// file "g.txt"; runs a job with stderr captured.
class Files {
 public:
  explicit Files(const std::vector<std::string>& vocabulary) { write_file(vocab(), list(vocabulary)); }
  std::string vocab() const { return dir_ / "v.txt"; }
  std::string prefix() const { return dir_ / "c"; }
  std::string corpus(int m = 0) const { return prefix() + std::to_string(m) + ".txt"; }
  std::string graph_file() const { return dir_ / "g.txt"; }
  std::string path(const std::string& name) const { return dir_ / name; }
  std::string result() const { return read_file(graph_file()); }

  Run builder(int32_t files, int32_t last_items, int32_t rows, int32_t columns, int32_t count,
              const std::string& graph_path = "") {
    return capture([&] {
      return graph_builder(nullptr, nullptr, prefix().c_str(), vocab().c_str(), files, last_items, rows, columns,
                           count, (graph_path.empty() ? graph_file() : graph_path).c_str());
    });
  }
  Run old_works(const std::string& corpus_path, int32_t fifth, int32_t items, int32_t rows, int32_t columns,
                int32_t count, const std::string& graph_path = "") {
    return capture([&] {
      return graph_builder_old_works(nullptr, nullptr, corpus_path.c_str(), vocab().c_str(), fifth, items, rows,
                                     columns, count, (graph_path.empty() ? graph_file() : graph_path).c_str());
    });
  }
  // File c0.txt under either job, with its item limit.
  Run single(Job job, int32_t items, int32_t rows, int32_t columns, int32_t count) {
    return job == Job::builder ? builder(1, items, rows, columns, count)
                               : old_works(corpus(0), 0, items, rows, columns, count);
  }

 private:
  template <class Fn>
  static Run capture(Fn fn) {
    ::testing::internal::CaptureStderr();
    int32_t result = fn();
    std::string err = ::testing::internal::GetCapturedStderr();
    if (result == 0) EXPECT_EQ(err, "") << "a job that succeeds prints nothing";
    return Run{result, err};
  }
  TempDir dir_;
};

class GraphJob : public ::testing::Test {
 protected:
  void SetUp() override { clear_test_rows(); }
};

// Every cell among the vocabulary's rows and columns holds what `cells`
// lists (a repeated word names its lower index), and 0 when it is not listed.
using Cells = std::map<std::pair<std::string, std::string>, int>;
void expect_cells(const std::vector<std::string>& vocabulary, const Cells& cells, const std::string& what) {
  auto index = [&](const std::string& w) { return std::find(vocabulary.begin(), vocabulary.end(), w) - vocabulary.begin(); };
  std::map<std::pair<long, long>, int> expected;
  for (const auto& [cell, count] : cells) expected[{index(cell.first), index(cell.second)}] = count;
  for (std::size_t r = 0; r < vocabulary.size(); ++r)
    for (std::size_t k = 0; k < vocabulary.size(); ++k) {
      auto it = expected.find({static_cast<long>(r), static_cast<long>(k)});
      EXPECT_EQ(graph[r][k], it == expected.end() ? 0 : it->second)
          << what << ": row " << r << " (" << vocabulary[r] << ") column " << k << " (" << vocabulary[k] << ")";
    }
}

TEST_F(GraphJob, TenItemsReadToTheirLimit) {
  // P..Y with item limit 10: P to V are read, P to U are centres.
  const std::vector<std::string> vocab = {"P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
  const Cells expected = {
      {{"P", "Q"}, 1}, {{"P", "R"}, 1}, {{"P", "S"}, 1},                                    //
      {{"Q", "P"}, 1}, {{"Q", "R"}, 1}, {{"Q", "S"}, 1}, {{"Q", "T"}, 1},                   //
      {{"R", "P"}, 1}, {{"R", "Q"}, 1}, {{"R", "S"}, 1}, {{"R", "T"}, 1}, {{"R", "U"}, 1},  //
      {{"S", "P"}, 1}, {{"S", "Q"}, 1}, {{"S", "R"}, 1}, {{"S", "T"}, 1}, {{"S", "U"}, 1}, {{"S", "V"}, 1},
      {{"T", "Q"}, 1}, {{"T", "R"}, 1}, {{"T", "S"}, 1}, {{"T", "U"}, 1}, {{"T", "V"}, 1},  //
      {{"U", "R"}, 1}, {{"U", "S"}, 1}, {{"U", "T"}, 1}, {{"U", "V"}, 1},
  };
  for (Job job : {Job::builder, Job::old_works}) {
    clear_test_rows();
    Files f(vocab);
    write_file(f.corpus(), list({"P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y"}));
    ASSERT_EQ(f.single(job, 10, 11, 11, 11).result, 0);
    expect_cells(vocab, expected, name(job));
  }
}

TEST_F(GraphJob, ItemLimitSetsCentresAndItemsRead) {
  // Twelve distinct words; which rows count, how far the columns reach, and
  // the total tell the centres and the items read.
  std::vector<std::string> vocab;
  for (int i = 0; i < 13; ++i) vocab.push_back("w" + std::to_string(i));
  const std::vector<std::string> items(vocab.begin(), vocab.begin() + 12);
  struct Case {
    int32_t limit;
    int centres, items_read;  // items_read: columns at or above it stay 0
    long total;
  };
  const Case cases[] = {
      {-3, 0, 0, 0},  {0, 0, 0, 0},   {4, 0, 0, 0},     {5, 1, 4, 3},   {6, 2, 4, 6},
      {7, 3, 4, 9},   {8, 4, 5, 15},  {12, 8, 9, 39},   {14, 10, 11, 51},
      {20, 12, 12, 60},  // the file ends first
  };
  for (Job job : {Job::builder, Job::old_works})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name(job)) + " limit " + std::to_string(c.limit));
      clear_test_rows();
      Files f(vocab);
      write_file(f.corpus(), list(items));
      ASSERT_EQ(f.single(job, c.limit, 13, 13, 13).result, 0);
      long total = 0;
      int last_column = -1;
      for (int r = 0; r < 13; ++r) {
        long row_sum = 0;
        for (int k = 0; k < 13; ++k) {
          row_sum += graph[r][k];
          if (graph[r][k]) last_column = std::max(last_column, k);
        }
        EXPECT_EQ(row_sum != 0, r < c.centres) << "row " << r;
        total += row_sum;
      }
      EXPECT_EQ(total, c.total);
      if (c.total) EXPECT_EQ(last_column, c.items_read - 1);
    }
}

TEST_F(GraphJob, ItemLimitIsCappedAtTenMillion) {
  // Twenty words after cap - 10 fillers: with the cap (ten million), item
  // cap - 5 (v5) is the last centre and cap - 4 (v6) the last item read.
  std::vector<std::string> vocab;
  for (int i = 0; i < 20; ++i) vocab.push_back("v" + std::to_string(i));
  Files f(vocab);
  write_file(f.corpus(0), repeat("x,", kItemCap - 10) + list(vocab));
  write_file(f.corpus(1), list({"v0", "v1"}));
  auto expect_capped = [&](const std::string& what, int v0_v1) {
    SCOPED_TRACE(what);
    EXPECT_EQ(graph[5][2] + graph[5][3] + graph[5][4] + graph[5][6], 4) << "v5 is the last centre";
    for (int k = 0; k < 20; ++k) {
      EXPECT_EQ(graph[6][k], 0) << "v6 is no centre, column " << k;
      EXPECT_EQ(graph[k][7], 0) << "v7 is never read, row " << k;
    }
    EXPECT_EQ(graph[3][6] + graph[4][6] + graph[5][6], 3) << "v6 is read";
    EXPECT_EQ(graph[0][1], v0_v1);
  };
  ASSERT_EQ(f.builder(1, 2'000'000'000, 20, 20, 20).result, 0);
  expect_capped("last file above the cap", 1);
  clear_test_rows();
  ASSERT_EQ(f.builder(2, 5, 20, 20, 20).result, 0);  // the last file's limit is not file 0's
  expect_capped("a file before the last", 2);
  clear_test_rows();
  ASSERT_EQ(f.old_works(f.corpus(0), 0, kItemCap + 10, 20, 20, 20).result, 0);
  expect_capped("graph_builder_old_works", 1);
}

TEST_F(GraphJob, WindowCountsNeighboursWithinThreePlaces) {
  const std::string a16 = "abcdefghijklmnop", a17 = a16 + "q";
  const std::string l30 = "abcdefghijklmnopqrstuvwxyz0123", l24 = l30.substr(0, 24);
  struct Case {
    const char* name;
    std::vector<std::string> vocab, corpus;
    Cells cells;
  };
  const Case cases[] = {
      {"x y x: a word never counts for itself, twice near counts twice",
       {"x", "y"}, {"x", "y", "x"}, {{{"x", "y"}, 2}, {{"y", "x"}, 2}}},
      {"three places count, four do not",
       {"a", "b", "c"}, {"a", "q", "q", "b", "q", "q", "q", "c"}, {{{"a", "b"}, 1}, {{"b", "a"}, 1}}},
      {"a document marker takes one place",
       {"a", "b"}, {"a", "<doc_id=1>", "b"}, {{{"a", "b"}, 1}, {{"b", "a"}, 1}}},
      {"block markers take their places",
       {"a", "b", "c"}, {"a", "[block_id=2]", "[vorn_id=3]", "b", "[block_id=4]", "<doc_id=5>", "x", "c"},
       {{{"a", "b"}, 1}, {{"b", "a"}, 1}}},
      {"whole text, case-sensitive",
       {"ab", "Ab"}, {"AB", "ab", " ab", "ab\n", "Ab", "abc", "a"}, {{{"ab", "Ab"}, 1}, {{"Ab", "ab"}, 1}}},
      {"a repeated word is found at its lower index",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "d"}, {"a", "d", "b"},
       {{{"a", "d"}, 1}, {{"d", "a"}, 1}, {{"d", "b"}, 1}, {{"b", "d"}, 1}, {{"a", "b"}, 1}, {{"b", "a"}, 1}}},
      {"an empty item ends the file",
       {"a", "b", "c"}, {"a", "b", "", "c", "a"}, {{{"a", "b"}, 1}, {{"b", "a"}, 1}}},
      {"places without a word beside a centre far into the file (fetched ahead)",
       {"a", "b"}, [] {
         std::vector<std::string> items(40, "x");
         items.insert(items.end(), {"a", "x", "b", "x"});
         return items;
       }(),
       {{{"a", "b"}, 1}, {{"b", "a"}, 1}}},
      {"words longer than 24 characters are kept whole",
       {a16, a17, l30}, {a17, a16, l24, l30},
       {{{a17, a16}, 1}, {{a16, a17}, 1}, {{a17, l30}, 1}, {{l30, a17}, 1}, {{a16, l30}, 1}, {{l30, a16}, 1}}},
  };
  for (const Case& c : cases) {
    clear_test_rows();
    Files f(c.vocab);
    write_file(f.corpus(), list(c.corpus));
    const auto n = static_cast<int32_t>(c.vocab.size());
    ASSERT_EQ(f.single(Job::builder, 1000, n, n, n).result, 0) << c.name;
    expect_cells(c.vocab, c.cells, c.name);
  }
}

// A vocabulary word far longer than any token is kept whole, and the graph
// file that holds it is one that the graph file reader takes back.
TEST_F(GraphJob, GraphFileOfLongWordsReadsBack) {
  const std::string long_word(70'000, 'w'), longer(std::size_t{3} << 20, 'v');
  const std::vector<std::string> vocab = {long_word, "b", longer};
  Files f(vocab);
  write_file(f.corpus(), repeat(list({long_word, "b", longer, "x"}), 5));
  ASSERT_EQ(f.single(Job::builder, 1000, 4, 4, 3).result, 0);
  EXPECT_EQ(canonical(f.result()), canonical(line(long_word, {{"b", 9}, {longer, 9}}) +
                                             line("b", {{long_word, 9}, {longer, 9}}) +
                                             line(longer, {{long_word, 9}, {"b", 9}})));
}

// A corpus file whose writer a full disk stopped inside an item: "be" of
// "beta" is a vocabulary word, but no whole item, so it counts for nobody.
// One note names the file; the job succeeds.
TEST_F(GraphJob, ItemCutShortByAFullDiskIsNotCounted) {
  const std::vector<std::string> vocab = {"alpha", "be"};
  const std::string text = list({"alpha", "be", "x", "x", "x", "x", "alpha", "beta"});
  for (Job job : {Job::builder, Job::old_works}) {
    SCOPED_TRACE(name(job));
    clear_test_rows();
    Files f(vocab);
    ASSERT_TRUE(gk::testing::write_until_the_file_size_limit(f.corpus(0), text, text.size() - 3));
    ASSERT_EQ(read_file(f.corpus(0)), "alpha,be,x,x,x,x,alpha,be");
    ::testing::internal::CaptureStderr();
    const int32_t result =
        job == Job::builder
            ? graph_builder(nullptr, nullptr, f.prefix().c_str(), f.vocab().c_str(), 1, 1000, 3, 3, 2,
                            f.graph_file().c_str())
            : graph_builder_old_works(nullptr, nullptr, f.corpus(0).c_str(), f.vocab().c_str(), 0, 1000, 3, 3, 2,
                                      f.graph_file().c_str());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string(name(job)) + ": note: " + f.corpus(0) +
                  ": an unfinished last item (2 bytes after the last comma; its writer may have been cut short) "
                  "was not counted\n");
    EXPECT_STREQ(graph_korvish_last_error(), "");
    expect_cells(vocab, {{{"alpha", "be"}, 1}, {{"be", "alpha"}, 1}}, name(job));
  }
}

TEST_F(GraphJob, EachFileStartsAnEmptyWindow) {
  // q ends file 0 and r starts file 1; the last file, with limit 6, has the
  // centres r and s and is read up to u.
  const std::vector<std::string> vocab = {"p", "q", "r", "s", "t", "u", "v"};
  Files f(vocab);
  write_file(f.corpus(0), list({"p", "q"}));
  write_file(f.corpus(1), list({"r", "s", "t", "u", "v", "p"}));
  ASSERT_EQ(f.builder(2, 6, 7, 7, 7).result, 0);
  expect_cells(vocab,
               {{{"p", "q"}, 1}, {{"q", "p"}, 1},                                    //
                {{"r", "s"}, 1}, {{"r", "t"}, 1}, {{"r", "u"}, 1},                   //
                {{"s", "r"}, 1}, {{"s", "t"}, 1}, {{"s", "u"}, 1}},
               "two files");
}

TEST_F(GraphJob, LimitsChooseRowsAndColumns) {
  // a-b stand together 7 times, every other pair of a..d 5 times.
  const std::vector<std::string> vocab = {"a", "b", "c", "d", "e"};
  const std::string corpus = repeat(list({"a", "b", "c", "d", "x", "x", "x"}), 5) +
                             repeat(list({"a", "b", "x", "x", "x"}), 2);
  const std::string full = line("a", {{"b", 7}, {"c", 5}, {"d", 5}}) + line("b", {{"a", 7}, {"c", 5}, {"d", 5}}) +
                           line("c", {{"a", 5}, {"b", 5}, {"d", 5}}) + line("d", {{"a", 5}, {"b", 5}, {"c", 5}});
  const std::string unlisted = line("a") + line("b") + line("c") + line("d");
  std::string clamped_rows = full + line("e");
  for (int i = 5; i < kMatrixRows - 1; ++i) clamped_rows += line("");
  struct Case {
    const char* name;
    int32_t rows, columns;
    std::string text;
    int ab, ba, ca;  // cells a-b, b-a, c-a
  };
  const Case cases[] = {
      {"all", 5, 5, full, 7, 7, 5},
      {"column column_limit - 1 counted, never listed", 5, 4,
       line("a", {{"b", 7}, {"c", 5}}) + line("b", {{"a", 7}, {"c", 5}}) + line("c", {{"a", 5}, {"b", 5}}) +
           line("d", {{"a", 5}, {"b", 5}, {"c", 5}}),
       7, 7, 5},
      {"rows past column_limit get lines, never neighbours", 5, 3,
       line("a", {{"b", 7}}) + line("b", {{"a", 7}}) + line("c", {{"a", 5}, {"b", 5}}) + line("d"), 7, 7, 5},
      {"row row_limit - 1 counted, no line", 3, 5,
       line("a", {{"b", 7}, {"c", 5}, {"d", 5}}) + line("b", {{"a", 7}, {"c", 5}, {"d", 5}}), 7, 7, 5},
      {"row_limit 1", 1, 5, "", 7, 0, 0},
      {"row_limit 0", 0, 5, "", 0, 0, 0},
      {"row_limit negative", -4, 5, "", 0, 0, 0},
      {"column_limit 1", 5, 1, unlisted, 0, 0, 0},
      {"column_limit 0", 5, 0, unlisted, 0, 0, 0},
      {"column_limit negative", 5, -3, unlisted, 0, 0, 0},
      {"row_limit above the matrix: 5,999 lines", 7000, 5, clamped_rows, 7, 7, 5},
      {"column_limit above the matrix", 5, 20000, full, 7, 7, 5},
  };
  for (const Case& c : cases) {
    clear_test_rows();
    Files f(vocab);
    write_file(f.corpus(), corpus);
    ASSERT_EQ(f.single(Job::builder, 1000, c.rows, c.columns, 5).result, 0) << c.name;
    EXPECT_EQ(canonical(f.result()), canonical(c.text)) << c.name;
    EXPECT_EQ(graph[0][1], c.ab) << c.name;
    EXPECT_EQ(graph[1][0], c.ba) << c.name;
    EXPECT_EQ(graph[2][0], c.ca) << c.name;
  }
}

TEST_F(GraphJob, LineListsTheFirst200QualifyingColumnsByCount) {
  // Row 0 as the host may leave it: column 1 at the threshold, columns
  // 2..252 above it with rising counts, so the 51 largest come too late.
  std::vector<std::string> vocab;
  for (int i = 0; i < 260; ++i) vocab.push_back("w" + std::to_string(i));
  graph[0][1] = 4;
  for (int k = 2; k <= 252; ++k) graph[0][k] = k + 3;
  graph[0][253] = -9;
  Neighbours expected;
  for (int k = 201; k >= 2; --k) expected.emplace_back("w" + std::to_string(k), k + 3);
  Files f(vocab);
  ASSERT_EQ(f.builder(0, 0, 2, 260, 260).result, 0);
  EXPECT_EQ(f.result(), line("w0", expected));  // no equal counts: the order is fixed
}

TEST_F(GraphJob, NoCorpusFileLeavesTheMatrixAsItIs) {
  Files f({"a", "b", "c"});
  for (int32_t files : {0, -2}) {
    // The prefix names no folder: no corpus file may be opened.
    ASSERT_EQ(graph_builder(nullptr, nullptr, "/nonexistent/c", f.vocab().c_str(), files, 50, 4, 4, 3,
                            f.graph_file().c_str()),
              0);
    EXPECT_EQ(f.result(), line("a") + line("b") + line("c")) << files;
  }
}

TEST_F(GraphJob, UnfilledVocabularyEntriesAreEmptyWords) {
  struct Case {
    const char* name;
    std::string vocabulary;
    int32_t count;
    std::string text;
  };
  // Only a is ever filled: every other line has an empty word, and nothing
  // is counted, since a never counts for itself.
  const std::string text = line("a") + line("") + line("") + line("");
  const Case cases[] = {
      {"an empty item ends the vocabulary", "a,,b,c,", 4, text},
      {"fewer items than vocabulary_count", "a,", 4, text},
      {"vocabulary_count below the limits", "a,b,c,d,", 1, text},
  };
  for (const Case& c : cases) {
    clear_test_rows();
    Files f({});
    write_file(f.vocab(), c.vocabulary);
    write_file(f.corpus(), repeat(list({"a", "b", "c", "d"}), 5));
    ASSERT_EQ(f.single(Job::builder, 1000, 5, 4, c.count).result, 0) << c.name;
    EXPECT_EQ(f.result(), c.text) << c.name;
    for (int r = 0; r < 5; ++r)
      for (int k = 0; k < 5; ++k) EXPECT_EQ(graph[r][k], 0) << c.name;
  }
}

TEST_F(GraphJob, RunsAddToTheMatrix) {
  // The pair stands together 3 times: not listed after one run, listed with
  // 6 after the second, and with 9 after the other job.
  Files f({"a", "b"});
  write_file(f.corpus(), repeat(list({"a", "b", "x", "x", "x"}), 3));
  ASSERT_EQ(f.builder(1, 1000, 3, 3, 2).result, 0);
  EXPECT_EQ(f.result(), line("a") + line("b"));
  ASSERT_EQ(f.builder(1, 1000, 3, 3, 2).result, 0);
  EXPECT_EQ(f.result(), line("a", {{"b", 6}}) + line("b", {{"a", 6}}));
  ASSERT_EQ(f.old_works(f.corpus(), 0, 1000, 3, 3, 2).result, 0);
  EXPECT_EQ(f.result(), line("a", {{"b", 9}}) + line("b", {{"a", 9}}));
}

TEST_F(GraphJob, CellsStopAtTheLargestCount) {
  Files f({"a", "b"});
  write_file(f.corpus(), repeat(list({"a", "b", "x", "x", "x"}), 3));
  graph[0][1] = INT32_MAX - 1;
  ASSERT_EQ(f.builder(1, 1000, 3, 3, 2).result, 0);
  EXPECT_EQ(graph[0][1], INT32_MAX);
  EXPECT_EQ(graph[1][0], 3);
  EXPECT_EQ(f.result(), line("a", {{"b", INT32_MAX}}) + line("b"));
}

TEST_F(GraphJob, BothJobsWriteTheSameFileFromOneCorpusFile) {
  // A corpus with markers and many pairs; limit 2,500 of its 3,000 items.
  std::vector<std::string> vocab;
  for (int i = 0; i < 40; ++i) vocab.push_back("w" + std::to_string(i));
  std::vector<std::string> items;
  unsigned state = 12345;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1103515245u + 12345u;
    unsigned r = (state >> 16) % 50;
    items.push_back(r < 30 ? vocab[r % 30] : r < 45 ? "z" + std::to_string(r) : "[block_id=" + std::to_string(i) + "]");
  }
  Files f(vocab);
  write_file(f.corpus(), list(items));
  ASSERT_EQ(f.builder(1, 2500, 35, 38, 40).result, 0);
  const std::string expected = f.result();
  EXPECT_NE(expected.find(",<START>,w"), std::string::npos) << "some neighbours are listed";
  for (int32_t fifth : {0, 1, -7, INT32_MAX}) {
    clear_test_rows();
    ASSERT_EQ(f.old_works(f.corpus(), fifth, 2500, 35, 38, 40).result, 0);
    EXPECT_EQ(canonical(f.result()), canonical(expected)) << fifth;
  }
}

// Pseudo-random corpus files (markers, words outside the vocabulary, a
// vocabulary word twice, an empty item in the last file) under both jobs and
// a spread of limits, against the literal jobs: the same cells and the same
// graph file up to the order of equal counts.
TEST_F(GraphJob, AgreesWithTheLiteralJobs) {
  std::vector<std::string> vocab;
  for (int i = 0; i < 40; ++i) vocab.push_back("w" + std::to_string(i));
  vocab[33] = vocab[3];
  Files f(vocab);
  unsigned state = 2024;
  auto random_items = [&](int n) {
    std::vector<std::string> items;
    for (int i = 0; i < n; ++i) {
      state = state * 1103515245u + 12345u;
      const unsigned r = (state >> 16) % 60;
      items.push_back(r < 40 ? vocab[r] : r < 52 ? "z" + std::to_string(r) : "[block_id=" + std::to_string(i) + "]");
    }
    return list(items);
  };
  write_file(f.corpus(0), "<doc_id=1>," + random_items(1500));
  write_file(f.corpus(1), "<doc_id=2>," + random_items(900));
  write_file(f.corpus(2), random_items(700) + "," + random_items(300));

  struct Case {
    Job job;
    int32_t files, last_items, rows, columns, count;
  };
  const Case cases[] = {
      {Job::builder, 3, 1000, 41, 41, 40},     {Job::builder, 3, INT32_MAX, 30, 20, 40},
      {Job::builder, 2, 7, 45, 38, 40},        {Job::builder, 1, 1200, 41, 41, 12},
      {Job::old_works, 1, 1300, 41, 36, 40},   {Job::old_works, 1, -1, 41, 41, 40},
  };
  const std::string literal_file = f.path("literal.txt");
  bool listed = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name(c.job)) + ", files " + std::to_string(c.files) + ", items " +
                 std::to_string(c.last_items) + ", rows " + std::to_string(c.rows) + ", columns " +
                 std::to_string(c.columns) + ", count " + std::to_string(c.count));
    clear_test_rows();
    bool literal_ran;
    if (c.job == Job::builder) {
      ASSERT_EQ(f.builder(c.files, c.last_items, c.rows, c.columns, c.count).result, 0);
      literal_ran = gk::reference::literal_graph_builder(f.prefix(), f.vocab(), c.files, c.last_items, c.rows,
                                                         c.columns, c.count, literal_file);
    } else {
      ASSERT_EQ(f.old_works(f.corpus(0), 0, c.last_items, c.rows, c.columns, c.count).result, 0);
      literal_ran = gk::reference::literal_graph_builder_old_works(f.corpus(0), f.vocab(), c.last_items, c.rows,
                                                                   c.columns, c.count, literal_file);
    }
    ASSERT_TRUE(literal_ran);
    for (int r = 0; r < 50; ++r)
      for (int k = 0; k < 50; ++k)
        ASSERT_EQ(graph[r][k], gk::reference::literal_matrix()[r][k]) << "row " << r << ", column " << k;
    const std::string text = f.result();
    EXPECT_EQ(canonical(text), canonical(read_file(literal_file)));
    listed |= text.find(",<START>,w") != std::string::npos;
  }
  EXPECT_TRUE(listed) << "some case should list neighbours";
}

TEST_F(GraphJob, ItemsOfAnyLength) {
  // A 100,000-byte vocabulary word is kept whole; a corpus item longer than
  // the read buffer is no word and takes one place.
  const std::string long_word(100'000, 'k');
  const std::string huge = long_word + std::string(5 << 20, 'h');
  const std::vector<std::string> vocab = {"a", "b", long_word};
  Files f(vocab);
  write_file(f.corpus(), list({long_word, "a", huge, "b", long_word.substr(1)}));
  ASSERT_EQ(f.single(Job::builder, 1000, 4, 3, 3).result, 0);
  expect_cells(vocab,
               {{{long_word, "a"}, 1}, {{"a", long_word}, 1}, {{long_word, "b"}, 1}, {{"b", long_word}, 1},
                {{"a", "b"}, 1}, {{"b", "a"}, 1}},
               "long items");
  EXPECT_EQ(f.result(), line("a") + line("b") + line(long_word));
}

TEST_F(GraphJob, FailuresCountNothingAndKeepTheGraphFile) {
  struct Case {
    const char* name;
    Job job;
    std::string missing;  // a name in the folder, "" for none
    std::string vocab, corpus, graph;
    std::string reason;
  };
  // The folder holds v.txt, c0.txt (a-b 5 times), c1.txt unless it is the
  // missing file, a folder "dir" and an earlier g.txt.
  const Case cases[] = {
      {"vocabulary missing", Job::builder, "nov.txt", "nov.txt", "", "g.txt", "No such file or directory"},
      {"vocabulary missing", Job::old_works, "nov.txt", "nov.txt", "c0.txt", "g.txt", "No such file or directory"},
      {"vocabulary is a folder", Job::builder, "dir", "dir", "", "g.txt", "Is a directory"},
      {"second corpus file missing", Job::builder, "c1.txt", "v.txt", "", "g.txt", "No such file or directory"},
      {"corpus file missing", Job::old_works, "c1.txt", "v.txt", "c1.txt", "g.txt", "No such file or directory"},
      {"corpus file is a folder", Job::old_works, "dir", "v.txt", "dir", "g.txt", "Is a directory"},
      {"graph folder missing", Job::builder, "none/g.txt", "v.txt", "", "none/g.txt", "No such file or directory"},
      {"graph folder missing", Job::old_works, "none/g.txt", "v.txt", "c0.txt", "none/g.txt",
       "No such file or directory"},
      {"vocabulary words too long", Job::builder, "long.txt", "long.txt", "", "g.txt",
       "vocabulary words longer than 4 MiB in all"},
  };
  const std::string too_long((5 << 20) + 1, 'w');  // more than the 4 MiB word store
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name(c.job)) + ": " + c.name);
    clear_test_rows();
    Files f({"a", "b"});
    write_file(f.corpus(0), repeat(list({"a", "b", "x", "x", "x"}), 5));
    if (c.missing != "c1.txt") write_file(f.corpus(1), list({"a", "b"}));
    std::filesystem::create_directory(f.path("dir"));
    if (c.missing == "long.txt") write_file(f.path("long.txt"), list({"a", too_long}));
    write_file(f.graph_file(), "earlier\n");
    ::testing::internal::CaptureStderr();
    int32_t result = c.job == Job::builder
                         ? graph_builder(nullptr, nullptr, f.prefix().c_str(), f.path(c.vocab).c_str(), 2, 1000, 3,
                                         3, 2, f.path(c.graph).c_str())
                         : graph_builder_old_works(nullptr, nullptr, f.path(c.corpus).c_str(),
                                                   f.path(c.vocab).c_str(), 0, 1000, 3, 3, 2,
                                                   f.path(c.graph).c_str());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, std::string(name(c.job)) + ": " + f.path(c.missing) + ": " + c.reason + "\n");
    EXPECT_EQ(graph[0][1], 0) << "nothing counted";
    EXPECT_EQ(f.result(), "earlier\n");
    const int files = c.missing == "c1.txt" ? 4 : c.missing == "long.txt" ? 6 : 5;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.path("")), {}), files) << "no file left behind";
  }
}

TEST_F(GraphJob, MissingPathsAreRefused) {
  Files f({"a", "b"});
  write_file(f.corpus(0), repeat(list({"a", "b", "x", "x", "x"}), 5));
  const std::string v = f.vocab(), g = f.graph_file(), p = f.prefix();
  struct Case {
    const char* prefix;
    int32_t files;
    const char* vocab;
    const char* graph;
    std::string err;
  };
  const Case cases[] = {
      {p.c_str(), 1, nullptr, g.c_str(), "graph_builder: vocabulary_path is NULL\n"},
      {p.c_str(), 1, v.c_str(), nullptr, "graph_builder: graph_path is NULL\n"},
      {nullptr, 1, v.c_str(), g.c_str(), "graph_builder: corpus_prefix is NULL\n"},
      // Refused even when no corpus file would be read.
      {nullptr, 0, v.c_str(), g.c_str(), "graph_builder: corpus_prefix is NULL\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(graph_builder(nullptr, nullptr, c.prefix, c.vocab, c.files, 100, 3, 3, 2, c.graph), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(graph_korvish_last_error(), c.err.substr(0, c.err.size() - 1));
    EXPECT_EQ(graph[0][1], 0);
    EXPECT_FALSE(std::filesystem::exists(g));
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(graph_builder_old_works(nullptr, nullptr, nullptr, v.c_str(), 0, 100, 3, 3, 2, g.c_str()), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "graph_builder_old_works: corpus_path is NULL\n");
}

TEST_F(GraphJob, VocabularyCountsBeyondTheFile) {
  // a and b stand together 5 times. A count past the file reads what the
  // file has; a negative one reads nothing, so every entry is an empty word.
  struct Case {
    int32_t count;
    std::string text;
    int ab;
  };
  const Case cases[] = {
      {INT32_MAX, line("a", {{"b", 5}}) + line("b", {{"a", 5}}), 5},
      {-1, line("") + line(""), 0},
      {INT32_MIN, line("") + line(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    clear_test_rows();
    Files f({"a", "b"});
    write_file(f.corpus(), repeat(list({"a", "b", "x", "x", "x"}), 5));
    ASSERT_EQ(f.single(Job::builder, 1000, 3, 3, c.count).result, 0);
    EXPECT_EQ(f.result(), c.text);
    EXPECT_EQ(graph[0][1], c.ab);
  }
}

// A path longer than the system takes: folders of 200 bytes under base.
std::string path_past_the_limit(const std::string& base) {
  std::string path = base;
  while (path.size() <= PATH_MAX) path += std::string(200, 'p') + "/";
  return path;
}

TEST_F(GraphJob, OverLongNamesAndPathsFailBeforeCounting) {
  Files f({"a", "b"});
  write_file(f.corpus(0), repeat(list({"a", "b", "x", "x", "x"}), 5));
  const std::string long_name = f.path(std::string(NAME_MAX + 1, 'n'));
  const std::string long_path = path_past_the_limit(f.path(""));
  const std::string p = f.prefix(), v = f.vocab(), g = f.graph_file();
  struct Case {
    const char* what;
    std::string prefix, vocab, graph, named;
  };
  const Case cases[] = {
      {"vocabulary name", p, long_name, g, long_name},
      {"vocabulary path", p, long_path + "v.txt", g, long_path + "v.txt"},
      {"corpus file name", long_name, v, g, long_name + "0.txt"},
      {"corpus file path", long_path + "c", v, g, long_path + "c0.txt"},
      {"graph file name", p, v, long_name, long_name},
      {"graph file path", p, v, long_path + "g.txt", long_path + "g.txt"},
  };
  write_file(g, "earlier\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(graph_builder(nullptr, nullptr, c.prefix.c_str(), c.vocab.c_str(), 1, 1000, 3, 3, 2, c.graph.c_str()),
              -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "graph_builder: " + gk::testing::shown(c.named) + ": File name too long\n");
    EXPECT_EQ(graph[0][1], 0) << "nothing counted";
    EXPECT_EQ(f.result(), "earlier\n");
  }
}

TEST_F(GraphJob, FilesWithoutPermissionFailAsNonRoot) {
  // Root reads and writes anything: each job runs in a child that gives up
  // root, with one of its files closed to it.
  Files f({"a", "b"});
  const std::string dir = f.path("");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  write_file(f.corpus(0), repeat(list({"a", "b", "x", "x", "x"}), 5));
  write_file(f.path("locked.txt"), list({"a", "b"}));
  ASSERT_EQ(::chmod(f.path("locked.txt").c_str(), 0), 0);
  std::filesystem::create_directory(f.path("closed"));
  ASSERT_EQ(::chmod(f.path("closed").c_str(), 0555), 0);
  std::filesystem::create_directory(f.path("out"));
  ASSERT_EQ(::chmod(f.path("out").c_str(), 0777), 0);
  struct Case {
    const char* what;
    Job job;
    std::string corpus, vocab, graph;
    std::string named;
  };
  const std::string out = f.path("out/g.txt");
  const Case cases[] = {
      {"vocabulary", Job::builder, f.prefix(), f.path("locked.txt"), out, f.path("locked.txt")},
      {"corpus file", Job::old_works, f.path("locked.txt"), f.vocab(), out, f.path("locked.txt")},
      {"graph folder", Job::builder, f.prefix(), f.vocab(), f.path("closed/g.txt"), f.path("closed/g.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gk::testing::ChildOutput o = gk::testing::run_in_child_with_output([&]() -> int32_t {
      if (!gk::testing::give_up_root()) return 2;
      const int32_t result =
          c.job == Job::builder
              ? graph_builder(nullptr, nullptr, c.corpus.c_str(), c.vocab.c_str(), 1, 1000, 3, 3, 2, c.graph.c_str())
              : graph_builder_old_works(nullptr, nullptr, c.corpus.c_str(), c.vocab.c_str(), 0, 1000, 3, 3, 2,
                                        c.graph.c_str());
      return graph[0][1] == 0 ? result : 99;  // 99: something was counted
    });
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.err, std::string(name(c.job)) + ": " + c.named + ": Permission denied\n");
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(std::filesystem::is_empty(f.path("closed")));
}

// The graph file goes through the output policy: a planted link is not
// followed, a link of the user's own is written through and stays, a
// device is written into and stays a device, and a replaced file keeps its
// mode.
TEST_F(GraphJob, GraphFileOutputsFollowTheOutputPolicy) {
  Files f({"a", "b"});
  write_file(f.corpus(0), repeat(list({"a", "b", "x"}), 5));
  // a at 0, 3, .., 12 and b at 1, 4, .., 13: b stands 1 after each a and 2
  // before each a but the first.
  const std::string line_a = line("a", {{"b", 9}}), line_b = line("b", {{"a", 9}});

  const std::string kept = f.path("kept.txt");
  write_file(kept, "earlier\n");
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  EXPECT_EQ(f.builder(1, 100, 3, 3, 2, kept).result, 0);
  EXPECT_EQ(read_file(kept), line_a + line_b);
  struct stat st;
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the replaced file lost its mode";

  const std::string own_link = f.path("own.txt");
  ASSERT_EQ(::symlink(kept.c_str(), own_link.c_str()), 0);
  clear_test_rows();
  EXPECT_EQ(f.builder(1, 100, 3, 3, 2, own_link).result, 0);
  ASSERT_EQ(::lstat(own_link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  EXPECT_EQ(read_file(kept), line_a + line_b);

  if (::geteuid() == 0) {  // a second user plants the link
    gk::testing::TempDir shared_base;
    const std::string shared = gk::testing::sticky_shared_folder(shared_base);
    const std::string planted = shared + "/g.txt";
    ASSERT_TRUE(gk::testing::symlink_as_nobody(kept, planted));
    write_file(kept, "root's own\n");
    clear_test_rows();
    ::Run refused = f.builder(1, 100, 3, 3, 2, planted);
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(refused.err, "graph_builder: " + planted +
                               ": a symbolic link of another user in a sticky world-writable folder is not followed\n");
    EXPECT_EQ(read_file(kept), "root's own\n");
    EXPECT_EQ(graph[0][1], 0) << "the output is checked before counting";
  }

  // Last, as an unprivileged run cannot make a device.
  gk::testing::FullDevice device;
  if (!device.made()) GTEST_SKIP() << device.why_not();
  clear_test_rows();
  ::Run full = f.builder(1, 100, 3, 3, 2, device.path());
  EXPECT_EQ(full.result, -1);
  EXPECT_EQ(full.err, "graph_builder: " + device.path() + ": No space left on device\n");
  ASSERT_EQ(::lstat(device.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
}

// A FIFO or a 0666 file that nobody made in a sticky folder, as the graph
// file of root's job: refused before counting; nobody reads nothing and
// their file stays theirs, as it was.
TEST_F(GraphJob, AnotherUsersFifoOrFileInAStickyFolderIsNotWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  Files f({"a", "b"});
  write_file(f.corpus(0), repeat(list({"a", "b", "x"}), 5));
  TempDir shared_base;
  const std::string shared = gk::testing::sticky_shared_folder(shared_base);
  const std::string fifo = shared + "/g.txt", theirs = shared + "/h.txt";
  ASSERT_TRUE(gk::testing::fifo_as_nobody(fifo));
  ASSERT_TRUE(gk::testing::file_as_nobody(theirs, "theirs\n"));
  gk::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));  // nobody, waiting for root's graph
  ASSERT_TRUE(reader);
  for (const std::string& path : {fifo, theirs}) {
    SCOPED_TRACE(path);
    ::Run r = f.builder(1, 100, 3, 3, 2, path);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, "graph_builder: " + path +
                         ": a file or FIFO of another user in a sticky world-writable folder is not written\n");
    EXPECT_EQ(graph[0][1], 0) << "the output is checked before counting";
  }
  char got[64];
  EXPECT_LE(::read(reader.get(), got, sizeof got), 0) << "root's graph reached nobody's FIFO";
  EXPECT_EQ(read_file(theirs), "theirs\n");
  struct stat st;
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

// A graph job killed while it counts leaves no file beside the graph file,
// and the earlier graph file as it was.
TEST_F(GraphJob, KilledJobLeavesNoTemporaryFile) {
  Files f({"a", "b"});
  write_file(f.graph_file(), "earlier\n");
  ASSERT_EQ(::mkfifo(f.corpus(0).c_str(), 0600), 0);  // the job waits on it
  const pid_t child = ::fork();
  if (child == 0) ::_exit(graph_builder(nullptr, nullptr, f.prefix().c_str(), f.vocab().c_str(), 1, 100, 3, 3,
                                        2, f.graph_file().c_str()));
  gk::UniqueFd writer(::open(f.corpus(0).c_str(), O_WRONLY));  // returns once the job reads
  ASSERT_TRUE(writer);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(f.result(), "earlier\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(f.graph_file()).parent_path()))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"c0.txt", "g.txt", "v.txt"}));
}

TEST_F(GraphJob, CorpusFileThatAJobIsWritingIsNotRead) {
  Files f({"a", "b"});
  write_file(f.corpus(0), repeat(list({"a", "b", "x"}), 5));
  write_file(f.graph_file(), "earlier\n");
  gk::output::InPlaceFile writer;
  ASSERT_FALSE(gk::output::open_in_place(f.corpus(0), gk::output::InPlaceMode::append, writer));
  for (Job job : {Job::builder, Job::old_works}) {
    ::Run r = f.single(job, 100, 3, 3, 2);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, std::string(name(job)) + ": " + f.corpus(0) + ": another job is writing this file\n");
    EXPECT_EQ(f.result(), "earlier\n");
    EXPECT_EQ(graph[0][1], 0);
  }
  // The held file is the second: the first is not counted either, so that
  // running the job again once the writer is done counts it once.
  writer = {};
  write_file(f.corpus(1), repeat(list({"a", "b", "x"}), 5));
  ASSERT_FALSE(gk::output::open_in_place(f.corpus(1), gk::output::InPlaceMode::append, writer));
  ::Run r = f.builder(2, 100, 3, 3, 2);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.err, "graph_builder: " + f.corpus(1) + ": another job is writing this file\n");
  EXPECT_EQ(graph[0][1], 0);
}

// A read that fails names its own errno: /proc/self/mem is a regular file
// that opens, and reading its first page (never mapped) fails with EIO.
TEST_F(GraphJob, FailedReadNamesItsErrno) {
  Files f({"a", "b"});
  const std::string mem = "/proc/self/mem", eio = std::strerror(EIO);
  ::Run r = f.old_works(mem, 0, 100, 3, 3, 2);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.err, "graph_builder_old_works: " + mem + ": " + eio + "\n");
  // The same for a vocabulary.
  write_file(f.corpus(0), "a,b,");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(graph_builder_old_works(nullptr, nullptr, f.corpus(0).c_str(), mem.c_str(), 0, 100, 3, 3, 2,
                                    f.graph_file().c_str()),
            -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "graph_builder_old_works: " + mem + ": " + eio + "\n");
}

// A character device is no corpus file or vocabulary: /dev/zero would be
// read for ever. Each job is refused at once, in a child that an alarm
// would stop, and counts nothing.
TEST_F(GraphJob, CharacterDevicesAreRefusedAsInputs) {
  Files f({"a", "b"});
  write_file(f.corpus(0), repeat(list({"a", "b", "x"}), 5));
  write_file(f.graph_file(), "earlier\n");
  const std::string zero = "/dev/zero";
  struct Case {
    const char* what;
    Job job;
    std::string corpus, vocab;
  };
  const Case cases[] = {
      {"corpus file", Job::old_works, zero, f.vocab()},
      {"vocabulary", Job::old_works, f.corpus(0), zero},
      {"vocabulary", Job::builder, f.prefix(), zero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name(c.job)) + ", " + c.what);
    gk::testing::ChildOutput o = gk::testing::run_in_child_with_output([&]() -> int32_t {
      ::alarm(20);
      const int32_t result =
          c.job == Job::builder
              ? graph_builder(nullptr, nullptr, c.corpus.c_str(), c.vocab.c_str(), 1, 1000, 3, 3, 2,
                              f.graph_file().c_str())
              : graph_builder_old_works(nullptr, nullptr, c.corpus.c_str(), c.vocab.c_str(), 0, 1000, 3, 3, 2,
                                        f.graph_file().c_str());
      return graph[0][1] == 0 ? result : 99;  // 99: something was counted
    });
    ASSERT_TRUE(o.finished) << "the job did not end";
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.err, std::string(name(c.job)) + ": /dev/zero: a character device is not read as a list (a file, "
                                               "a pipe or a FIFO is)\n");
    EXPECT_EQ(f.result(), "earlier\n");
  }
}

// A file count far past the files there are: names are made as files are
// reached, so the first missing one is named at once, in a child whose
// address space may grow by 64 MiB only (the names of two billion files
// would need some 30 GB).
TEST_F(GraphJob, HugeFileCountNamesTheFirstMissingFileAtOnce) {
  if (!gk::testing::address_space_limits_work()) GTEST_SKIP() << "AddressSanitizer reserves the address space";
  Files f({"a", "b"});
  write_file(f.graph_file(), "earlier\n");
  for (int present : {0, 2}) {
    SCOPED_TRACE(std::to_string(present) + " files there");
    for (int m = 0; m < present; ++m) write_file(f.corpus(m), repeat(list({"a", "b", "x"}), 5));
    gk::testing::ChildOutput o = gk::testing::run_in_child_with_output([&] {
      gk::testing::limit_address_space(64 << 20);
      return graph_builder(nullptr, nullptr, f.prefix().c_str(), f.vocab().c_str(), 2'000'000'000, 100, 3, 3, 2,
                           f.graph_file().c_str());
    });
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.err, "graph_builder: " + f.corpus(present) + ": No such file or directory\n");
    EXPECT_EQ(f.result(), "earlier\n");
  }
}

TEST_F(GraphJob, OutOfMemoryGivesTheFailureResultAndALine) {
  if (!gk::testing::address_space_limits_work()) GTEST_SKIP() << "AddressSanitizer reserves the address space";
  Files f({"a", "b"});
  write_file(f.corpus(0), repeat(list({"a", "b", "x"}), 5));
  gk::testing::ChildOutput o = gk::testing::run_in_child_with_output([&] {
    gk::testing::limit_address_space(64 << 10);
    return graph_builder(nullptr, nullptr, f.prefix().c_str(), f.vocab().c_str(), 1, 100, 3, 3, 2,
                         f.graph_file().c_str());
  });
  EXPECT_TRUE(o.finished);
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.err, "graph_builder: out of memory\n");
  EXPECT_FALSE(std::filesystem::exists(f.graph_file()));
}

}  // namespace
