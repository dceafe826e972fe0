// Lists in the forms people have (one item a line, CRLF, a byte-order mark)
// and inputs that give their bytes once (a pipe): the jobs cut items at
// commas only and read a file once more after the tool has looked at it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "jobs/list_file.h"
#include "run_tool.h"
#include "support/temp_dir.h"

namespace {

using gk::testing::kToolDb;
using gk::testing::read_file;
using gk::testing::run_tool;
using gk::testing::TempDir;
using gk::testing::write_file;

// An empty result means the text already has the form the job expects. Otherwise the problems are
// joined by a comma and a blank in a fixed order: the shape of the lines, then CR line ends, then
// the byte-order mark. A line feed after the last comma passes, while one between items is
// reported.
TEST(ListForms, AreNamedWhenTheyDepartFromCommaTerminatedItems) {
  struct Case {
    std::string text, problems;
  };
  const std::vector<Case> cases = {
      {"the,of,and,", ""},
      {"the,of,and,\n", ""},  // a line feed after the last item
      {"the", ""},
      {"the\nof\nand\n", "one item a line and no comma"},
      {"the\r\nof\r\n", "one item a line and no comma, CR line ends"},
      {"the,\nof,\nand,\n", "line breaks inside its items"},
      {"the,\r\nof,\r\n", "line breaks inside its items, CR line ends"},
      {"\xEF\xBB\xBFthe,of,", "a UTF-8 byte-order mark"},
      {"\xEF\xBB\xBFthe\r\nof\r\n", "one item a line and no comma, CR line ends, a UTF-8 byte-order mark"},
  };
  for (const auto& c : cases) EXPECT_EQ(gk::cli::list_form_problems(c.text), c.problems) << c.text;
}

// The conversion drops a byte-order mark, CRs, empty lines and the blanks or tabs around an item,
// then ends each item with one comma. In the second case "  and \t" becomes "and," and the empty
// line before it adds nothing. A last line without a line feed still counts.
TEST(ListForms, LinesBecomeCommaTerminatedItems) {
  struct Case {
    std::string text, list;
    std::size_t bad_line;
  };
  const std::vector<Case> cases = {
      {"the\nof\nand\n", "the,of,and,", 0},
      {"\xEF\xBB\xBFthe\r\nof\r\n\r\n  and \t\n", "the,of,and,", 0},
      {"the,\nof,\r\n", "the,of,", 0},  // a comma ending a line is the item's own
      {"the\nof", "the,of,", 0},
      {"", "", 0},
      {"the\nof,and\n", "", 2},
  };
  for (const auto& c : cases) {
    // No case expects 99, so the check below also shows that a successful conversion sets the
    // number to 0 instead of leaving it alone.
    std::size_t bad = 99;
    EXPECT_EQ(gk::cli::lines_as_list(c.text, &bad), c.list) << c.text;
    EXPECT_EQ(bad, c.bad_line) << c.text;
  }
}

TEST(ListFiles, AStopWordListInAnotherFormIsNamedOrReadAsLines) {
  const std::string uri = gk::testing::test_server_uri();
  const std::string coll = gk::testing::own_collection();
  // An empty string means the insert succeeded. The expected corpora below all rest on these
  // documents, so the test stops here otherwise.
  ASSERT_EQ(gk::testing::insert_json(uri, kToolDb, coll, gk::testing::jury_documents()), "");
  TempDir dir;
  // The corpus with the given words left out.
  auto corpus_without = [](const std::vector<std::string>& dropped) {
    // Every occurrence of a dropped word goes, so "jury" disappears from both documents. The
    // doc_id and block_id markers stay because no case names them.
    std::string out;
    for (const char* item : {"<doc_id=1>", "[block_id=1]", "the", "jury", "said", "friday", "[block_id=2]", "an",
                             "investigation", "of", "recent", "<doc_id=2>", "[block_id=1]", "fulton", "county",
                             "grand", "jury"})
      if (std::find(dropped.begin(), dropped.end(), item) == dropped.end()) out += std::string(item) + ",";
    return out;
  };
  const std::string without = corpus_without({"jury", "said", "the"});
  const std::string warning_tail =
      ": the job expects comma-terminated items with no line break (the,of,and,) and keeps anything else in "
      "its items; --lists-as-lines reads one item a line\n";
  struct Case {
    std::string list;
    bool as_lines;
    std::string problems;  // "" for no warning
    std::string corpus;
  };
  // Without the flag the text is cut at commas only, which decides what is still dropped.
  // "jury\nsaid\nthe\n" has no comma, so it is one long item that equals no token and the corpus
  // stays whole. A byte-order mark sticks to "jury" alone, so "said" and "the" still work. With
  // ",\r\n" between items only the first, "the", is clean; the others begin with the line break.
  // The same texts read as lines drop all three words.
  const std::vector<Case> cases = {
      {"jury,said,the,", false, "", without},
      {"jury\nsaid\nthe\n", false, "one item a line and no comma", corpus_without({})},
      {"jury\nsaid\nthe\n", true, "", without},
      {"jury\r\nsaid\r\nthe\r\n", true, "", without},
      {"\xEF\xBB\xBFjury,said,the,", false, "a UTF-8 byte-order mark", corpus_without({"said", "the"})},
      {"the,\r\njury,\r\nsaid,\r\n", false, "line breaks inside its items, CR line ends", corpus_without({"the"})},
      {"the,\r\njury,\r\nsaid,\r\n", true, "", without},
  };
  for (const auto& c : cases) {
    write_file(dir / "stop.txt", c.list);
    std::vector<std::string> args = {"extract", "--db", kToolDb, "--collection", coll, "--uri", uri,
                                     "--stop-words", "stop.txt", "--corpus-prefix", "c_", "--quiet"};
    if (c.as_lines) args.push_back("--lists-as-lines");
    auto tool = run_tool(args, dir.path().string());
    EXPECT_EQ(tool.status, 0) << tool.err;
    // The comparison is with the whole of standard error, so --quiet must leave the warning in
    // place and a well-formed list must print nothing. A warning does not change the exit status,
    // which stays 0.
    EXPECT_EQ(tool.err, c.problems.empty() ? ""
                                           : "graph-korvish extract: warning: stop-word list stop.txt has " +
                                                 c.problems + warning_tail)
        << c.list;
    EXPECT_EQ(read_file(dir / "c_0.txt"), c.corpus) << c.list;
  }

  // A comma that ends a line is accepted, as in the last case above, but here "said,the" has text
  // after it and could be two items. The tool reports file and line and stops instead of choosing.
  write_file(dir / "stop.txt", "jury\nsaid,the\n");
  auto refused = run_tool({"extract", "--db", kToolDb, "--collection", coll, "--uri", uri, "--stop-words",
                           "stop.txt", "--corpus-prefix", "r_", "--lists-as-lines"},
                          dir.path().string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "graph-korvish extract: stop.txt:2: a comma inside a line (--lists-as-lines takes one item a line)\n");
  // No earlier run used the prefix r_, so a missing r_0.txt shows that the list was refused before
  // any corpus was written.
  EXPECT_FALSE(std::filesystem::exists(dir / "r_0.txt"));
}

// Stop words that no token can equal, and those past the table, are named
// with their count; the corpus shows which the job did leave out.
TEST(ListFiles, StopWordsThatNeverMatchAreCounted) {
  const std::string uri = gk::testing::test_server_uri();
  const std::string coll = gk::testing::own_collection();
  ASSERT_EQ(gk::testing::insert_json(uri, kToolDb, coll, gk::testing::jury_documents()), "");
  TempDir dir;
  const std::string head = "graph-korvish extract: warning: stop-word list stop.txt: ";
  // The quoted item is the first of its kind: " jury" stands before "said " in the second case,
  // and the count of 2 covers both.
  const std::string blanks = " begin or end with a blank (\" jury\"): tokens have none, so they never match\n";
  const std::string capitals = " hold capital letters (\"The\"): tokens are lower case, so they never match\n";
  // The table is filled up to "the" as the job fills it: empty items and
  // items too long for a slot take none, so "jury" and "said" come after it.
  std::string full;
  // This gives 1,998 words, w1 to w1998. "The" then takes slot 1,999, although no token can equal
  // it, and "the" takes slot 2,000, the last one. "jury" and "said" are the 2 items reported as
  // dropped.
  for (int i = 1; i < 1999; ++i) full += "w" + std::to_string(i) + ",";
  full += ",," + std::string(120, 'x') + ",The,the,jury,said,";
  const std::string base = "<doc_id=1>,[block_id=1],";
  struct Case {
    std::string list, err, kept;  // kept: the corpus's first block
  };
  // Warnings come in the order blanks, capitals, items past the table, whatever the order in the
  // list: "The" stands before " jury" in the fourth case but is reported second. Each warning
  // repeats the head.
  const std::vector<Case> cases = {
      {"the,jury,said,", "", base + "friday,"},
      {"the, jury,said ,", head + "2 items" + blanks, base + "jury,said,friday,"},
      {"The,JURY,said,", head + "2 items" + capitals, base + "the,jury,friday,"},
      {"the,The, jury,", head + "1 item" + blanks + head + "1 item" + capitals, base + "jury,said,friday,"},
      {full, head + "1 item" + capitals + head + "2 items past the first 2,000, which are all the job holds: they are dropped\n",
       base + "jury,said,friday,"},
  };
  for (const auto& c : cases) {
    write_file(dir / "stop.txt", c.list);
    auto tool = run_tool({"extract", "--db", kToolDb, "--collection", coll, "--uri", uri, "--stop-words", "stop.txt",
                          "--corpus-prefix", "c_", "--quiet"},
                         dir.path().string());
    EXPECT_EQ(tool.status, 0) << tool.err;
    EXPECT_EQ(tool.err, c.err) << c.list.substr(0, 40);
    // Comparing only the start is enough: a stop word that wrongly stayed, or a token that wrongly
    // went, would shift the text between the block marker and "friday,".
    EXPECT_EQ(read_file(dir / "c_0.txt").substr(0, c.kept.size()), c.kept) << c.list.substr(0, 40);
  }
}

TEST(ListFiles, AVocabularyGivenThroughAPipeIsReadOnce) {
  // As `--vocabulary <(cat v.txt)`: a pipe, which gives its bytes once.
  TempDir dir;
  std::string corpus;
  for (int i = 0; i < 5; ++i) corpus += "x,y,";
  write_file(dir / "c_0.txt", corpus);
  // "z" never occurs in the corpus, yet it keeps a line with no neighbours, because each
  // vocabulary word gets one. Both cases must give this same text.
  const std::string want = "x,<START>,y,16,<END>\ny,<START>,x,16,<END>\nz,<START>,<END>\n";
  const std::vector<std::string> graph = {"graph", "--corpus-prefix", "c_", "--file-count", "1", "--graph",
                                          "g.txt", "--heatmap", "h.png", "--heatmap-words", "3", "--vocabulary",
                                          "/dev/stdin"};
  struct Case {
    std::string vocabulary;  // what the pipe holds
    bool as_lines;
  };
  // The second case adds the conversion from CRLF lines, so the bytes from the pipe must be
  // converted and still reach the job after a single read.
  for (const Case& c : std::vector<Case>{{"x,y,z,", false}, {"x\r\ny\r\nz\r\n", true}}) {
    gk::testing::ToolSetup setup;
    setup.cwd = dir.path().string();
    setup.stdin_text = c.vocabulary;
    std::vector<std::string> args = graph;
    if (c.as_lines) args.push_back("--lists-as-lines");
    auto tool = run_tool(args, setup);
    EXPECT_EQ(tool.status, 0) << tool.err;
    // The size in pixels is left out of the comparison; only the text before and after it is
    // fixed.
    EXPECT_TRUE(tool.out.starts_with("g.txt written: 3 lines, 3 vocabulary words, 1 corpus file\n"
                                     "3 x 3 words of the matrix drawn to h.png ("))
        << tool.out;
    EXPECT_TRUE(tool.out.ends_with(" pixels, largest count 16)\n")) << tool.out;  // the matrix was counted
    EXPECT_EQ(read_file(dir / "g.txt"), want) << c.vocabulary;
  }
}

}  // namespace
