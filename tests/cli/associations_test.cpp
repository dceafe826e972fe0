// Association measures of a graph file: the associations command's rows and
// neighbours --measure, on a small file whose block holds every case that
// matters: a neighbour listed twice on a line, a row word with a second
// line, a neighbour without a line (marginal 0), a word without neighbours.
// The Python tests hold the tool against the package's measures on the
// Brown sample, from the matrix and from the graph file.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"
#include "support/temp_dir.h"

namespace {

using gk::testing::read_file;
using gk::testing::run_tool;
using gk::testing::TempDir;
using gk::testing::write_file;

// The block of this file: a's line lists b once (9; the later 5 is passed
// over), b's second line is passed over, x has no line, e lists nothing.
// m(a) = 9 + 4 = 13, m(b) = 9 + 2 + 6 = 17, m(c) = 4 + 2 = 6, m(e) = 0, N = 36.
constexpr char kGraph[] =
    "a,<START>,b,9,c,4,b,5,<END>\n"
    "b,<START>,a,9,c,2,x,6,<END>\n"
    "c,<START>,a,4,b,2,<END>\n"
    "e,<START>,<END>\n"
    "b,<START>,a,100,<END>\n";
// Only words with a marginal above 0 are here. x and e are absent, so kMarginal.at would throw for
// them; kMeasured therefore leaves out the pair b, x.
const std::map<std::string, double> kMarginal = {{"a", 13}, {"b", 17}, {"c", 6}};
// The sum of the marginals: 13 + 17 + 6 + 0.
constexpr double kN = 36;

struct Pair {
  std::string word, neighbour;
  double count;
};
// The pairs that have a value, in file order.
const std::vector<Pair> kMeasured = {{"a", "b", 9}, {"a", "c", 4}, {"b", "a", 9},
                                     {"b", "c", 2}, {"c", "a", 4}, {"c", "b", 2}};

// Natural logarithm of the observed count over the one expected by chance. For a, c it is ln(4 *
// 36 / (13 * 6)), about 0.613; for a, b ln(9 * 36 / (13 * 17)), about 0.383.
double pmi(double c, double mi, double mj) { return std::log(c * kN / (mi * mj)); }

// Signed log-likelihood ratio over the 2x2 table of word against neighbour. For a, b the cells are
// 9, 4, 8 and 15, with row sums 13 and 23 and column sums 17 and 19. An empty cell adds nothing,
// since 0 * log(0) would be NaN.
double g2(double c, double mi, double mj) {
  const double cells[2][2] = {{c, mi - c}, {mj - c, kN - mi - mj + c}};
  const double rows[2] = {mi, kN - mi}, columns[2] = {mj, kN - mj};
  double sum = 0;
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < 2; ++k)
      if (cells[r][k] > 0) sum += cells[r][k] * std::log(cells[r][k] / (rows[r] * columns[k] / kN));
  // The sum alone does not tell attraction from avoidance, so a pair seen less often than expected
  // turns negative: b, c has 2 against 17 * 6 / 36, about 2.83.
  return (c < mi * mj / kN ? -2 : 2) * sum;
}

struct MeasureCase {
  std::string name;
  std::function<double(double, double, double)> value;
};
// The names serve both as the --measure argument and as the text expected in the output. The pair
// b, c tells pmi from ppmi: ln(72 / 102) is below 0, so ppmi gives 0, and the pair still has its
// row.
const std::vector<MeasureCase> kMeasures = {
    {"pmi", pmi},
    {"ppmi", [](double c, double mi, double mj) { return std::max(pmi(c, mi, mj), 0.0); }},
    {"npmi", [](double c, double mi, double mj) { return pmi(c, mi, mj) / -std::log(c / kN); }},
    {"llr", g2},
};

// Splits text into lines and lines into fields, passing over the first skip lines. A space
// separator takes any run of whitespace as one break, for padded columns; another separator breaks
// at each occurrence, so an empty field between two tabs is kept.
std::vector<std::vector<std::string>> fields(const std::string& text, char separator, std::size_t skip = 0) {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(text);
  std::string line;
  for (std::size_t n = 0; std::getline(lines, line); ++n) {
    if (n < skip) continue;
    std::vector<std::string> row;
    std::istringstream parts(line);
    std::string part;
    if (separator == ' ') {
      while (parts >> part) row.push_back(part);
    } else {
      while (std::getline(parts, part, separator)) row.push_back(part);
    }
    out.push_back(row);
  }
  return out;
}

// Each test gets its own directory with a fresh g.txt, and the tool runs inside it, so messages
// show the bare file name. dir must stay declared before cwd, which is initialised from it.
class Associations : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir / "g.txt", kGraph); }
  TempDir dir;
  const std::string cwd = dir.path().string();
};

TEST_F(Associations, EveryMeasureOfTheFilesBlockAsDefinedRankedInEachWordsRows) {
  for (const MeasureCase& measure : kMeasures) {
    SCOPED_TRACE(measure.name);
    auto run = run_tool({"associations", "--graph", "g.txt", "--measure", measure.name, "--out", "a.tsv"}, cwd);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "a.tsv written: 6 pairs of 3 words, " + measure.name +
                           " with the marginals of the listed counts of g.txt (each word's first line "
                           "summed), N = 36\n");
    const std::string tsv = read_file(dir / "a.tsv");
    EXPECT_EQ(tsv.substr(0, tsv.find('\n')),
              "# word\tneighbour\tcount\t" + measure.name +
                  "; marginals: the listed counts of g.txt (each word's first line summed), N = 36");
    auto rows = fields(tsv, '\t', 1);
    // Six rows here and six distinct pairs found below leave no room for an extra or repeated row.
    ASSERT_EQ(rows.size(), kMeasured.size()) << tsv;
    std::map<std::pair<std::string, std::string>, std::pair<std::string, double>> got;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), 4u) << tsv;
      got[{rows[i][0], rows[i][1]}] = {rows[i][2], std::stod(rows[i][3])};
      // Each word's rows together, largest value first.
      if (i > 0 && rows[i][0] == rows[i - 1][0])
        EXPECT_GE(std::stod(rows[i - 1][3]), std::stod(rows[i][3])) << tsv;
    }
    for (const Pair& p : kMeasured) {
      auto it = got.find({p.word, p.neighbour});
      ASSERT_NE(it, got.end()) << p.word << " " << p.neighbour << "\n" << tsv;
      // The count is compared as text, so "9.0" would fail where "9" passes.
      EXPECT_EQ(it->second.first, std::to_string(static_cast<int>(p.count)));
      const double expected = measure.value(p.count, kMarginal.at(p.word), kMarginal.at(p.neighbour));
      // The tolerance is relative above 1 and absolute below it, as a ppmi of 0 would otherwise
      // allow no error at all. The file must print nearly all digits of a double to pass.
      EXPECT_NEAR(it->second.second, expected, 1e-12 * std::max(1.0, std::fabs(expected)))
          << p.word << " " << p.neighbour;
    }
  }
}

// Without --out the rows, with their header line, go to standard output.
TEST_F(Associations, TopKeepsTheLargestOfEachWordAndStandardOutputTakesTheRows) {
  auto run = run_tool({"associations", "--graph", "g.txt", "--measure", "pmi", "--top", "1", "--quiet"}, cwd);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  auto rows = fields(run.out, '\t', 1);
  ASSERT_EQ(rows.size(), 3u) << run.out;
  // a: c (4 of 6) stands out more than b (9 of 17); b: a; c: a.
  EXPECT_EQ(rows[0][0] + rows[0][1] + rows[1][0] + rows[1][1] + rows[2][0] + rows[2][1], "acbaca") << run.out;
}

TEST_F(Associations, NeighboursRanksByTheMeasureAndSaysWhatItLeftOut) {
  // count is the default measure, so naming it must change nothing in the output.
  auto by_count = run_tool({"neighbours", "a", "--graph", "g.txt"}, cwd);
  auto count = run_tool({"neighbours", "a", "--graph", "g.txt", "--measure", "count"}, cwd);
  EXPECT_EQ(count.status, 0);
  EXPECT_EQ(count.out, by_count.out);
  EXPECT_EQ(count.err, "");

  auto ppmi = run_tool({"neighbours", "a", "--graph", "g.txt", "--measure", "ppmi"}, cwd);
  ASSERT_EQ(ppmi.status, 0) << ppmi.err;
  auto rows = fields(ppmi.out, ' ');
  ASSERT_EQ(rows.size(), 3u) << ppmi.out;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"rank", "word", "count", "ppmi"}));
  char c_value[32], b_value[32];
  // By pmi c comes before b, although its count is 4 against 9; ranking by count would reverse the
  // rows.
  std::snprintf(c_value, sizeof c_value, "%.6f", pmi(4, 13, 6));
  std::snprintf(b_value, sizeof b_value, "%.6f", pmi(9, 13, 17));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "c", "4", c_value}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"2", "b", "9", b_value}));  // listed once, as first listed
  EXPECT_EQ(ppmi.err, "graph-korvish neighbours: ppmi from the listed counts of g.txt (each word's first line "
                      "summed), N = 36\n");

  auto top = run_tool({"neighbours", "a", "--graph", "g.txt", "--measure", "llr", "--top", "1"}, cwd);
  ASSERT_EQ(top.status, 0) << top.err;
  ASSERT_EQ(fields(top.out, ' ').size(), 2u) << top.out;
  // llr favours the larger count here: about 4.03 for b against 2.80 for c, the opposite of the
  // ppmi order above. The header and one row make the two lines.
  EXPECT_EQ(fields(top.out, ' ')[1][1], g2(4, 13, 6) > g2(9, 13, 17) ? "c" : "b");

  // b lists a, c and x. The header, a and c remain: c keeps its row although its npmi is negative,
  // while x has no value at all, because its marginal of 0 would be a divisor.
  auto without = run_tool({"neighbours", "b", "--graph", "g.txt", "--measure", "npmi"}, cwd);
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(fields(without.out, ' ').size(), 3u) << without.out;
  EXPECT_EQ(without.out.find(" x "), std::string::npos) << without.out;
  EXPECT_NE(without.err.find("; 1 neighbour has no value: its marginal is 0"), std::string::npos) << without.err;

  // A word whose line lists nothing is an answer, with status 0 and a message on standard output;
  // a word without a line is a failure, with status 1 and the message on standard error.
  auto nothing = run_tool({"neighbours", "e", "--graph", "g.txt", "--measure", "ppmi"}, cwd);
  EXPECT_EQ(nothing.status, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "'e' lists no neighbours that have a value of ppmi in g.txt\n");
  auto missing = run_tool({"neighbours", "zz", "--graph", "g.txt", "--measure", "ppmi"}, cwd);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "graph-korvish neighbours: 'zz' has no line in g.txt\n");
}

// Status 2 stands for arguments that cannot be accepted, 1 for a file that is absent or malformed.
TEST_F(Associations, RefusalsAreOneLineAndWriteNothing) {
  write_file(dir / "bad.txt", "a,<START>,b,x,<END>\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // count is a measure for neighbours but not for associations, hence the two different lists.
  // bad.txt has x where a count belongs, and the message must give its line. In the last case
  // c.txt and v.txt do not exist, so the clash over standard output has to be reported before
  // either is missed.
  const std::vector<Case> cases = {
      {{"neighbours", "a", "--graph", "g.txt", "--measure", "dice"}, 2,
       "--measure 'dice' is not one of count, pmi, ppmi, npmi, llr"},
      {{"associations", "--graph", "g.txt", "--measure", "count", "--out", "a.tsv"}, 2,
       "--measure 'count' is not one of pmi, ppmi, npmi, llr"},
      {{"associations", "--graph", "none.txt", "--measure", "ppmi", "--out", "a.tsv"}, 1,
       "none.txt: No such file or directory"},
      {{"associations", "--graph", "bad.txt", "--measure", "ppmi", "--out", "a.tsv"}, 1, "bad.txt:1:"},
      {{"graph-file", "--corpus", "c.txt", "--vocabulary", "v.txt", "--graph", "-", "--associations", "-"}, 2,
       "--associations - cannot share standard output with another output"},
  };
  for (const Case& c : cases) {
    auto run = run_tool(c.args, cwd);
    EXPECT_EQ(run.status, c.status) << c.args[0] << ": " << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // No case may leave a.tsv behind, not even one that fails only while reading its graph file.
    // The directory is shared by the cases, so a leftover would also fail those after it.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.tsv")) << c.args[0];
  }
}

}  // namespace
