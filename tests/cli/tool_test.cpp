// The built tool as a user runs it: exit statuses, the one-line messages,
// help, and the files its commands write.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "pictures/heatmap.h"
#include "png_read.h"
#include "run_tool.h"
#include "support/temp_dir.h"

namespace {

using gk::testing::read_file;
using gk::testing::run_tool;
using gk::testing::TempDir;
using gk::testing::write_file;

// Empty text and text without its final newline fail too: the single newline counted must also be
// the last character.
bool one_line(const std::string& text) {
  return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

// The library's state lives in the library alone: the tool links the
// shared pieces (the message forms, the output policy) but holds no last
// error of its own, which no job would ever fill.
TEST(Tool, HoldsNoSecondLastErrorSlot) {
  // nm -C prints demangled C++ names and --defined-only drops those the tool merely refers to. The
  // single quotes keep a path with spaces in one piece for the shell that popen starts.
  FILE* pipe = ::popen((std::string("nm -C --defined-only '") + GK_TOOL + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> symbols;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) symbols.emplace_back(line);
  // A failed nm would leave a short or empty list, in which the absence checks below would hold
  // for no reason, so the test stops here on a non-zero status.
  ASSERT_EQ(::pclose(pipe), 0);
  // Matches a part of the line, because nm puts an address and a type letter before the name and
  // the parameters follow it.
  auto defines = [&](const std::string& part) {
    return std::any_of(symbols.begin(), symbols.end(),
                       [&](const std::string& s) { return s.find(part) != std::string::npos; });
  };
  // The shared pieces are there (so the list is the tool's own)...
  ASSERT_TRUE(defines("gk::msg::shown_path")) << symbols.size() << " symbols";
  // A tool stripped of its symbols would define none of the slots below either; these two
  // assertions keep that from passing as success.
  ASSERT_TRUE(defines("gk::output::ReplacedFile::commit"));
  // ...and nothing that records or keeps a failure.
  for (const char* slot : {"gk::msg::last_error()", "gk::msg::clear_last_error()", "gk::msg::fail(",
                           "gk::msg::(anonymous namespace)::last"})
    EXPECT_FALSE(defines(slot)) << slot;
}

// Walks the tool's own command table, so a command or option added there is checked without a
// change here, and fails if the help text leaves it out.
TEST(Tool, HelpListsEveryCommandAndEachCommandHasItsOwn) {
  auto tool = run_tool({"--help"});
  EXPECT_EQ(tool.status, 0);
  EXPECT_EQ(tool.err, "");
  for (const auto& command : gk::cli::tool_commands()) {
    // The two spaces before the name and the one after it tie the match to the command's entry in
    // the list; the name as the beginning of a longer one does not count.
    EXPECT_NE(tool.out.find("  " + std::string(command.name) + " "), std::string::npos) << command.name;
    auto help = run_tool({std::string(command.name), "--help"});
    EXPECT_EQ(help.status, 0) << command.name;
    // rfind with position 0 can match at the start alone, so this asks whether the help begins
    // with the usage line.
    EXPECT_EQ(help.out.rfind("Usage: graph-korvish " + std::string(command.name) + " [OPTIONS]", 0), 0u)
        << help.out;
    for (const auto& option : command.options)
      EXPECT_NE(help.out.find("--" + std::string(option.name)), std::string::npos) << option.name;
  }
}

// One command line and the whole of standard error it must give, newline included. Status 2 and an
// empty standard output are common to the cases and checked in the loop.
struct UsageCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(Tool, UsageErrorsGiveOneLineAndStatusTwo) {
  // The test creates none of the files named here. A missing file gives status 1 elsewhere in
  // these tests, so status 2 shows that the arguments are judged before input is opened. Some
  // values are chosen to reach one limit and not another: 6000 words of 64 pixels make 384000, far
  // over 16384, while 1001 words at 1 pixel stay below it, which leaves the cluster limit of 1000
  // as the one reported.
  const std::vector<UsageCase> cases = {
      {{}, "graph-korvish: missing command (see --help)\n"},
      {{"extrakt"}, "graph-korvish: unknown command 'extrakt' (see --help)\n"},
      {{"--verbose"}, "graph-korvish: unknown option '--verbose' (see --help)\n"},
      {{"vocab", "c.txt"}, "graph-korvish vocab: missing --vocabulary FILE (see --help)\n"},
      {{"vocab", "--vocabulary", "v.txt"},
       "graph-korvish vocab: missing corpus files: FILE... or --corpus-prefix PREFIX --file-count N "
       "(see --help)\n"},
      {{"vocab", "--vocabulary", "v.txt", "--corpus-prefix", "c_"},
       "graph-korvish vocab: missing --file-count N (see --help)\n"},
      {{"vocab", "--vocabulary", "v.txt", "--corpus-prefix", "c_", "--file-count", "0"},
       "graph-korvish vocab: --file-count expects an integer from 1 to 2147483647, got '0' (see --help)\n"},
      {{"vocab", "--vocabulary", "v.txt", "a.txt", "--corpus-prefix", "c_", "--file-count", "1"},
       "graph-korvish vocab: give corpus files or --corpus-prefix with --file-count, not both (see --help)\n"},
      {{"neighbours", "--graph", "g.txt"}, "graph-korvish neighbours: missing WORD (see --help)\n"},
      {{"neighbours", "a", "b", "--graph", "g.txt"},
       "graph-korvish neighbours: unexpected operand 'b' (see --help)\n"},
      {{"heatmap", "--graph", "g.txt", "--out", "h.png", "--cell", "x"},
       "graph-korvish heatmap: --cell expects an integer from 1 to 64, got 'x' (see --help)\n"},
      {{"heatmap", "--graph", "g.txt", "--out", "h.png", "--words", "6000", "--cell", "64"},
       "graph-korvish heatmap: --words 6000 with --cell 64 exceeds 16384 pixels a side (see --help)\n"},
      {{"heatmap", "--graph", "g.txt", "--out", "h.gif"},
       "graph-korvish heatmap: --out names a .svg or .png file, got 'h.gif' (see --help)\n"},
      {{"heatmap", "--graph", "g.txt", "--out", "h.svg", "--order", "random"},
       "graph-korvish heatmap: --order expects one of vocabulary, frequency, cluster, got 'random' "
       "(see --help)\n"},
      {{"heatmap", "--graph", "g.txt", "--out", "h.svg", "--order", "cluster", "--words", "1001",
        "--cell", "1"},
       "graph-korvish heatmap: --order cluster takes at most 1000 words, got 1001 (see --help)\n"},
      {{"heatmap", "--graph", "g.txt", "--out", "h.svg", "--ramp", "jet"},
       "graph-korvish heatmap: --ramp expects one of viridis, korvish, got 'jet' (see --help)\n"},
      {{"heatmap", "--graph", "g.txt", "--out", "h.svg", "--scale", "sqrt"},
       "graph-korvish heatmap: --scale expects one of log, linear, got 'sqrt' (see --help)\n"},
      {{"report", "--graph", "g.txt"}, "graph-korvish report: missing --out FILE (see --help)\n"},
      {{"report", "--graph", "g.txt", "--out", "r.html", "--heatmap-words", "0"},
       "graph-korvish report: --heatmap-words expects an integer from 1 to 400, got '0' (see --help)\n"},
  };
  for (const auto& c : cases) {
    auto tool = run_tool(c.args);
    EXPECT_EQ(tool.status, 2) << c.message;
    // Compared as a whole, so a second line, a changed word or a lost newline fails.
    EXPECT_EQ(tool.err, c.message);
    EXPECT_EQ(tool.out, "");
  }
}

TEST(Tool, VocabWritesTheMostFrequentTokensQuietlyOffATerminal) {
  TempDir dir;
  // Over both files jury occurs 3 times, county and said twice, election once: 8 items, 4 distinct
  // words. The doc_id and block_id marks are not counted.
  write_file(dir / "c_0.txt", "<doc_id=1>,[block_id=1],jury,said,county,jury,");
  write_file(dir / "c_1.txt", "[block_id=2],said,jury,election,county,");
  // Prefix c_ with a count of 2 stands for c_0.txt and c_1.txt, numbered from 0 and looked up in
  // the working directory given as the last argument.
  auto tool = run_tool({"vocab", "--corpus-prefix", "c_", "--file-count", "2", "--vocabulary",
                        "vocab.txt", "--words", "3"},
                       dir.path().string());
  EXPECT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(tool.err, "");  // standard error is a file here: no progress line
  EXPECT_EQ(tool.out, "3 words written to vocab.txt (8 token items, 4 distinct words)\n");
  // With --words 3 election drops out. County and said tie at 2 and come in alphabetical order,
  // although said is met first in both files.
  EXPECT_EQ(read_file(dir / "vocab.txt"), "jury,county,said,");

  // Named files instead of a prefix, and no --words. Each token occurs once in c_1.txt, so the
  // four tie and the result is purely alphabetical.
  auto files = run_tool({"vocab", "c_1.txt", "c_1.txt", "--vocabulary", "v2.txt"}, dir.path().string());
  EXPECT_EQ(files.status, 0) << files.err;
  EXPECT_EQ(read_file(dir / "v2.txt"), "county,election,jury,said,");
}

TEST(Tool, VocabFailsOnAMissingCorpusFileWithoutWritingAVocabulary) {
  TempDir dir;
  write_file(dir / "c_0.txt", "jury,");
  // The first file exists and the second does not, so the run fails with part of its corpus
  // present. A failed run gives status 1, as against 2 for a usage error.
  auto tool = run_tool({"vocab", "--corpus-prefix", "c_", "--file-count", "2", "--vocabulary", "v.txt"},
                       dir.path().string());
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.err, "graph-korvish vocab: c_1.txt: No such file or directory\n");
  // Not even a vocabulary made from c_0.txt alone may be left behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "v.txt"));
}

TEST(Tool, NeighboursPrintsAnAlignedTable) {
  TempDir dir;
  // The malformed third line does no harm here, since the lines of river and sea stand before it.
  // The next test looks for a word that is not found earlier and so meets such a line.
  write_file(dir / "g.txt",
             "river,<START>,bank,12,waterfall,7,sea,5,<END>\n"
             "sea,<START>,<END>\n"
             "bad line\n");
  auto tool = run_tool({"neighbours", "river", "--graph", "g.txt"}, dir.path().string());
  EXPECT_EQ(tool.status, 0) << tool.err;
  // The word column is as wide as its longest entry, waterfall with 9 characters, and ranks and
  // counts are aligned to the right under their headings.
  EXPECT_EQ(tool.out,
            "rank  word       count\n"
            "   1  bank          12\n"
            "   2  waterfall      7\n"
            "   3  sea            5\n");
  auto top = run_tool({"neighbours", "river", "--graph", "g.txt", "--top", "1"}, dir.path().string());
  // Widths follow the rows printed, not all rows of the word: with waterfall cut off by --top 1,
  // the word column shrinks to 4 characters.
  EXPECT_EQ(top.out, "rank  word  count\n   1  bank     12\n");

  auto none = run_tool({"neighbours", "sea", "--graph", "g.txt"}, dir.path().string());
  EXPECT_EQ(none.status, 0);
  // A word that has a line without neighbours is an answer, on standard output with status 0; a
  // word without a line is a failure, as the next test shows.
  EXPECT_EQ(none.out, "'sea' lists no neighbours in g.txt\n");
}

TEST(Tool, NeighboursFailsClearlyForAnUnknownWordOrABrokenFile) {
  TempDir dir;
  write_file(dir / "g.txt", "river,<START>,bank,12,<END>\nbad line\n");
  auto missing = run_tool({"neighbours", "lake", "--graph", "g.txt"}, dir.path().string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "graph-korvish neighbours: g.txt:2: not a graph file line\n");
  // The same file without the broken line, so that the search gets to the end and the missing word
  // itself is the failure.
  write_file(dir / "g.txt", "river,<START>,bank,12,<END>\n");
  auto absent = run_tool({"neighbours", "lake", "--graph", "g.txt"}, dir.path().string());
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.err, "graph-korvish neighbours: 'lake' has no line in g.txt\n");
  EXPECT_EQ(absent.out, "");
  auto no_file = run_tool({"neighbours", "lake", "--graph", "none.txt"}, dir.path().string());
  EXPECT_EQ(no_file.status, 1);
  // Just the form is checked here, one line on standard error, not its wording.
  EXPECT_TRUE(one_line(no_file.err)) << no_file.err;
}

TEST(Tool, HeatmapDrawsTheRequestedBlockInEitherFormat) {
  TempDir dir;
  // Four words, of which --words 3 takes a, b and c; d has no neighbours and stays outside the
  // block.
  write_file(dir / "g.txt",
             "a,<START>,b,40,<END>\nb,<START>,a,40,<END>\nc,<START>,a,1,<END>\nd,<START>,<END>\n");
  auto tool = run_tool({"heatmap", "--graph", "g.txt", "--out", "h.png", "--words", "3", "--cell",
                        "10", "--ramp", "korvish"},
                       dir.path().string());
  EXPECT_EQ(tool.status, 0) << tool.err;
  // The same layout in this process: the same font and block.
  auto block = gk::cli::block_from_graph_file(dir / "g.txt", 3);
  // Must repeat the options given to the tool above, and the title it makes from them, for the
  // sizes and cell positions below to be comparable.
  gk::cli::HeatmapStyle style{.cell = 10, .ramp = gk::cli::Ramp::korvish,
                              .title = "g.txt: words 1\u20133 against 1\u20133, vocabulary order"};
  auto layout = gk::cli::heatmap_layout(block, style);
  EXPECT_EQ(tool.out, "3 x 3 words drawn to h.png (" + std::to_string(layout.width) + " x " +
                          std::to_string(layout.height) + " pixels, largest count 40)\n");
  auto png = gk::testing::read_png(dir / "h.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, layout.width);
  // The colour at the middle of a cell: cells are 10 pixels wide, so 5 is half. Rows move down and
  // columns to the right; at(2, 0) reads 5 pixels right of and 25 below the corner of the cells.
  auto at = [&](int row, int column) {
    return png.at(static_cast<std::uint32_t>(layout.cells.x) + column * 10 + 5,
                  static_cast<std::uint32_t>(layout.cells.y) + row * 10 + 5);
  };
  // Counts are scaled as log(1 + count) over log(1 + largest): 40 gives 1, the red end of the
  // ramp, and 0 gives 0, its black end.
  EXPECT_EQ(at(0, 1), (std::array<int, 3>{255, 0, 0}));  // a, b: the largest
  EXPECT_EQ(at(1, 0), (std::array<int, 3>{255, 0, 0}));  // b, a
  EXPECT_EQ(at(2, 2), (std::array<int, 3>{0, 0, 0}));    // c, c
  // c, a: log 2 / log 41 = 0.1866, ramp index 143 on the blue segment.
  EXPECT_EQ(at(2, 0), (std::array<int, 3>{0, 0, 143}));

  // Frequency order as SVG: b and a (80 each: row and column) before c (1 + 0).
  auto svg = run_tool({"heatmap", "--graph", "g.txt", "--out", "h.svg", "--words", "3", "--order",
                       "frequency"},
                      dir.path().string());
  EXPECT_EQ(svg.status, 0) << svg.err;
  std::string picture = read_file(dir / "h.svg");
  EXPECT_NE(picture.find(">g.txt: words 1\u20133 against 1\u20133, frequency order</text>"),
            std::string::npos);
  EXPECT_LT(picture.find(">a</text>"), picture.find(">c</text>"));

  write_file(dir / "empty.txt", "");
  auto empty = run_tool({"heatmap", "--graph", "empty.txt", "--out", "e.png"}, dir.path().string());
  EXPECT_EQ(empty.status, 1);
  // An empty graph file can be read but has nothing to draw, so it is a failed run with status 1,
  // and no picture file is made.
  EXPECT_EQ(empty.err, "graph-korvish heatmap: empty.txt: no lines to draw\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "e.png"));
}

}  // namespace
