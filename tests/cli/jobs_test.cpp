// The job subcommands as a user runs them: option errors before any job
// runs, failure results as exit status 1 with the job's own message passed
// through, and what the jobs write.

#include <gtest/gtest.h>

#include <filesystem>
#include <type_traits>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "graph_korvish.h"
#include "run_tool.h"
#include "support/temp_dir.h"

namespace {

// The matrix's rows, the most a row limit may be.
constexpr std::size_t kRows = std::extent_v<decltype(graph), 0>;

using gk::testing::read_file;
using gk::testing::run_tool;
using gk::testing::TempDir;
using gk::testing::write_file;

// The arguments shared by the extract cases, without a server address: a case adds --uri itself.
// The file names are relative, so they are looked up in the working directory that run_tool is
// given.
const std::vector<std::string> kExtract = {"extract",      "--db",         "d",
                                           "--collection", "c",            "--stop-words",
                                           "stop.txt",     "--corpus-prefix", "c_"};

// Takes args by value, so a shared list such as kExtract is copied and stays as it is for the next
// case. The added options come last, after the subcommand and its base options.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// One run of the tool with the exact stdout and stderr it must give. The exit status is not a
// member because it is the same for a whole table: 2 for option errors, 1 for failed jobs.
struct Case {
  std::vector<std::string> args;
  std::string out, err;
};

// Status 2 is what tells a refused command line from a job that ran and failed, which ends with 1.
// Both streams are compared whole, so an extra line, or a message on the wrong stream, fails the
// case.
TEST(JobCommands, OptionErrorsStopBeforeTheJob) {
  // This list hides the matrix of the same name from graph_korvish.h for the rest of the test. The
  // matrix's extent therefore has to come from kRows: decltype(graph) here would name the vector.
  const std::vector<std::string> graph = {"graph", "--corpus-prefix", "c_", "--file-count", "1",
                                          "--vocabulary", "v.txt", "--graph", "g.txt"};
  // The graph cases go over a bound that depends on another value. kRows + 1 is the first row
  // limit refused. With 5 vocabulary words a row limit may be 5 + 1 = 6, so 7 is refused, while a
  // column limit may be 5 at most. 6000 words at 64 pixels make 384000 pixels, far over 16384. The
  // 'x', '1.5' and 'many' cases show that a number must be an integer in its whole text.
  const std::vector<Case> cases = {
      {{"extract", "--db", "d", "--collection", "c", "--stop-words", "s", "--corpus-prefix", "c_"},
       "", "graph-korvish extract: missing --uri-file FILE, --uri URI or GRAPH_KORVISH_URI (see --help)\n"},
      {with(kExtract, {"--uri", "u", "--file-number", "-1"}), "",
       "graph-korvish extract: --file-number expects an integer from 0 to 2147483647, got '-1' (see --help)\n"},
      {with(kExtract, {"--uri", "u", "--append=1"}), "",
       "graph-korvish extract: --append takes no value (see --help)\n"},
      {{"extract-single", "--db", "d", "--collection", "c", "--uri", "u", "--stop-words", "s",
        "--corpus-prefix", "c_", "--token-count", "3"},
       "", "graph-korvish extract-single: unknown option --token-count (see --help)\n"},
      {{"extract-legacy", "--db", "d", "--collection", "c", "--uri", "u", "--stop-words", "s",
        "--corpus-prefix", "c_", "--start-doc", "x"},
       "",
       "graph-korvish extract-legacy: --start-doc expects an integer from -2147483648 to 2147483647, "
       "got 'x' (see --help)\n"},
      {with(graph, {"--row-limit", std::to_string(kRows + 1)}), "",
       "graph-korvish graph: --row-limit expects an integer from 0 to " + std::to_string(kRows) + ", got '" +
           std::to_string(kRows + 1) + "' (see --help)\n"},
      {with(graph, {"--column-limit", "10", "--vocabulary-count", "5"}), "",
       "graph-korvish graph: --column-limit 10 is above the vocabulary count 5 (see --help)\n"},
      {with(graph, {"--row-limit", "7", "--vocabulary-count", "5"}), "",
       "graph-korvish graph: --row-limit 7 is above the vocabulary count 5 + 1 (see --help)\n"},
      {with(graph, {"--heatmap", "h.png", "--heatmap-words", "6000", "--cell", "64"}), "",
       "graph-korvish graph: --heatmap-words 6000 with --cell 64 exceeds 16384 pixels a side (see --help)\n"},
      {{"graph-file", "--vocabulary", "v.txt", "--graph", "g.txt"}, "",
       "graph-korvish graph-file: missing --corpus FILE (see --help)\n"},
      {{"context", "--account", "a", "--library", "l"}, "",
       "graph-korvish context: missing --vocabulary-count N (see --help)\n"},
      {{"context", "--account", "a", "--library", "l", "--vocabulary-count", "1", "--bow-max", "-1"},
       "",
       "graph-korvish context: --bow-max expects an integer from 0 to 2147483647, got '-1' (see --help)\n"},
      {{"images", "--db", "d", "--collection", "c", "--uri", "u", "--image-folder", "f/",
        "--cx-threshold", "1.5"},
       "",
       "graph-korvish images: --cx-threshold expects an integer from -2147483648 to 2147483647, got "
       "'1.5' (see --help)\n"},
      {{"demo", "--files", "many"}, "",
       "graph-korvish demo: --files expects an integer from 0 to 1000000, got 'many' (see --help)\n"},
  };
  // The graph cases find a usable vocabulary and corpus here, so a job started by mistake could
  // write g.txt. Without these inputs the checks after the loop would pass for the wrong reason.
  // The cases share the folder, so a file left by one of them is still seen at the end.
  TempDir dir;
  write_file(dir / "v.txt", "a,b,c,d,e,");
  write_file(dir / "c_0.txt", "a,b,");
  for (const auto& c : cases) {
    auto tool = run_tool(c.args, dir.path().string());
    // The expected message doubles as the label that tells which case failed.
    EXPECT_EQ(tool.status, 2) << c.err;
    EXPECT_EQ(tool.out, c.out);
    EXPECT_EQ(tool.err, c.err);
  }
  // No job ran: nothing was written.
  EXPECT_FALSE(std::filesystem::exists(dir / "g.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "h.png"));
}

// Covers both places a job's own message may appear: the bad-URI extractions print theirs on
// stdout, the other cases in the table on stderr, before the tool's line. The tool's line names
// the job function and its result, followed by what that result means.
TEST(JobCommands, FailureResultsExitOneWithTheJobsOwnMessage) {
  TempDir dir;
  // Besides being the stop-word list, this file is the vocabulary of the graph-file case, so that
  // case lacks nothing but its corpus.
  write_file(dir / "stop.txt", "the,");
  write_file(dir / "c_0.txt", "a,b,");
  // The counterparts of kExtract for the other two extraction commands, again without --uri.
  const std::vector<std::string> single = {"extract-single", "--db", "d", "--collection", "c",
                                           "--stop-words", "stop.txt", "--corpus-prefix", "c_"};
  const std::vector<std::string> legacy = {"extract-legacy", "--db", "d", "--collection", "c",
                                           "--stop-words", "stop.txt", "--corpus-prefix", "c_"};
  // The meaning the tool gives to result -1 of the three extraction jobs. Result -2 has a text of
  // its own, so the two must not be merged.
  const std::string bad_uri = ": the URI cannot be parsed\n";
  // Each case has a single thing wrong, so the message can be tied to it. The case with a missing
  // stop-word list uses a well-formed URI. Its expected output says nothing of a server, so the
  // list must be refused before a connection matters.
  const std::vector<Case> cases = {
      {with(kExtract, {"--uri", "not a uri"}),
       "error: graph bow_builder - problem with URI connection to database. \n",
       "graph-korvish extract: text_extract_main_handler failed with result -1" + bad_uri},
      {with(single, {"--uri", "not a uri"}),
       "error: graph builder - problem with URI database connection. \n",
       "graph-korvish extract-single: text_extract_one_doc_handler failed with result -1" + bad_uri},
      {with(legacy, {"--uri", "not a uri"}),
       "error: graph builder - problem with URI connecting to database. \n",
       "graph-korvish extract-legacy: text_extract_main_handler_old_copy_works failed with result -1" +
           bad_uri},
      {{"extract", "--db", "d", "--collection", "c", "--uri", "mongodb://127.0.0.1:1/",
        "--stop-words", "none.txt", "--corpus-prefix", "c_"},
       "",
       "error: stop-word list none.txt: No such file or directory\n"
       "graph-korvish extract: text_extract_main_handler failed with result -2: the stop-word list "
       "or a corpus file could not be used\n"},
      {{"graph", "--corpus-prefix", "c_", "--file-count", "1", "--vocabulary", "none.txt", "--graph",
        "g.txt"},
       "",
       "graph_builder: none.txt: No such file or directory\n"
       "graph-korvish graph: graph_builder failed with result -1: an input could not be read or the "
       "graph file written\n"},
      {{"graph-file", "--corpus", "none.txt", "--vocabulary", "stop.txt", "--graph", "g.txt"}, "",
       "graph_builder_old_works: none.txt: No such file or directory\n"
       "graph-korvish graph-file: graph_builder_old_works failed with result -1: an input could not "
       "be read or the graph file written\n"},
      {{"context", "--account", "..", "--library", "l", "--vocabulary-count", "1"}, "",
       "bow_context_table_main: account_name \"..\" is not a folder name\n"
       "graph-korvish context: bow_context_table_main failed with result -1: a refused name, or a "
       "file that could not be read or written\n"},
  };
  for (const auto& c : cases) {
    auto tool = run_tool(c.args, dir.path().string());
    EXPECT_EQ(tool.status, 1) << c.err;
    EXPECT_EQ(tool.out, c.out);
    EXPECT_EQ(tool.err, c.err);
  }
  // Both graph cases name g.txt as their output: a job that fails on its input must not leave a
  // file there, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir / "g.txt"));
  EXPECT_EQ(read_file(dir / "c_0.txt"), "a,b,");  // a bad URI touches no corpus file

  // The images job stands apart from the table because part of its error text is not fixed here:
  // what follows "error message:" is left open, and the start and the end are checked. The folder
  // exists, so the URI is what fails. This job reports failure as 1, not -1.
  std::filesystem::create_directory(dir.path() / "img");
  auto images = run_tool({"images", "--db", "d", "--collection", "c", "--uri", "not a uri",
                          "--image-folder", "img/"},
                         dir.path().string());
  EXPECT_EQ(images.status, 1);
  EXPECT_EQ(images.out, "");
  // Searching backwards from position 0 can match at the very start only, so this is a test for a
  // prefix.
  EXPECT_EQ(images.err.rfind("failed to parse URI: not a uri\nerror message:", 0), 0u) << images.err;
  // The leading line break in the expected text makes sure that the tool's message starts on a
  // line of its own.
  EXPECT_TRUE(images.err.ends_with(
      "\ngraph-korvish images: bulk_image_handler failed with result 1: the URI cannot be parsed\n"))
      << images.err;
}

// The context job's base folder is the loaded library's: a tool that finds
// a library built for another folder (an installed tool, say) names and
// uses that folder, in its help and in what it reports.
TEST(JobCommands, TheBaseFolderIsTheLoadedLibrarys) {
  // Paths are made by appending to this string directly, so the configured folder has to end with
  // a slash. It is removed with everything in it below and in the next test, so it must hold
  // nothing else, and the two tests must not run at the same time.
  const std::string other = GK_OTHER_BASE_FOLDER;
  // If the two folders were equal, the checks below could not tell which library was loaded, so
  // the test stops here.
  ASSERT_NE(other, GK_BASE_FOLDER);
  gk::testing::ToolSetup with_other;
  // The dynamic loader searches this path, so the same executable runs with the library built for
  // the other folder.
  with_other.env = {std::string("LD_LIBRARY_PATH=") + GK_OTHER_LIBRARY_DIR};
  // Both commands show the base folder in parentheses in their help. The run without the setting
  // is the control: it must show the folder of the usual library.
  for (const char* command : {"context", "demo"}) {
    const auto built = run_tool({command, "--help"});
    EXPECT_NE(built.out.find("(" + std::string(GK_BASE_FOLDER) + ")"), std::string::npos) << built.out;
    const auto help = run_tool({command, "--help"}, with_other);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("(" + other + ")"), std::string::npos) << help.out;
    // This holds only while the usual folder's path is not itself a part of the other one's.
    EXPECT_EQ(help.out.find(GK_BASE_FOLDER), std::string::npos) << help.out;
  }

  // The account and the library, a and l, are the two variable levels in the path of the job's
  // folder.
  const std::string folder = other + "accounts/main_accounts/a/l/datasets/ds1_core/";
  std::filesystem::remove_all(other);
  std::filesystem::create_directories(folder);
  // This run passes neither --vocabulary nor --sample, so the inputs are put in place by hand
  // under the names the job reads. The three sample items match --word-count 3.
  write_file(folder + "most_common_words.txt", "river,bank,");
  write_file(folder + "bow0.txt", "river,bank,river,");
  const auto context = run_tool(
      {"context", "--account", "a", "--library", "l", "--word-count", "3", "--vocabulary-count", "2"}, with_other);
  EXPECT_EQ(context.status, 0) << context.err;
  // The summary gives the full path, which shows that the job itself, not just the help text, used
  // the other folder.
  EXPECT_EQ(context.out, folder + "bg.txt written: 3 sample items read\n");
  EXPECT_TRUE(std::filesystem::exists(folder + "bg.txt"));
  std::filesystem::remove_all(other);
}

// --vocabulary and --sample lay out the job's folder from nothing, and the
// summary says how many sample items the job read, not how many it might.
TEST(JobCommands, ContextLaysOutItsFolderUnderTheBaseFolder) {
  const std::string other = GK_OTHER_BASE_FOLDER;
  gk::testing::ToolSetup with_other;
  with_other.env = {std::string("LD_LIBRARY_PATH=") + GK_OTHER_LIBRARY_DIR};
  TempDir dir;
  with_other.cwd = dir.path().string();
  // The names acc and lib given on the command line appear here as folders. The inputs lie in the
  // temporary folder, so whatever is found under this path was put there by the run.
  const std::string folder = other + "accounts/main_accounts/acc/lib/datasets/ds1_core/";
  // "river" 7 times with "bank" around it: bank recurs 6+ times as a
  // neighbour of river, so river's line lists it.
  std::string sample;
  // Seven rounds of two items make the 14 that the first case expects to be read.
  for (int i = 0; i < 7; ++i) sample += "river,bank,";
  write_file(dir / "v.txt", "river,bank,");
  // The expected count is kept as text because it goes straight into the summary line.
  // --word-count and --bow-max each cap the items read: 5 and 4 of the 14. In the last case the
  // empty item after the second comma ends the reading, so 2 items count although 4 words are
  // there.
  struct SampleCase {
    std::string sample;
    std::vector<std::string> more;
    std::string read;
  } cases[] = {
      {sample, {}, "14"},
      {sample, {"--word-count", "5"}, "5"},
      {sample, {"--bow-max", "4"}, "4"},
      {sample + "river", {}, "14"},            // an unfinished last item is none
      {"river,bank,,river,bank,", {}, "2"},  // an empty item ends the sample
  };
  // The loop variable has to be a reference: the address comparison at the end of the body finds
  // the first case by it, and a copy would never match.
  for (const SampleCase& c : cases) {
    // A fresh, empty base folder for each case, so that the folders below it are made by this run
    // and no file of the case before can satisfy a check.
    std::filesystem::remove_all(other);
    std::filesystem::create_directories(other);
    write_file(dir / "s.txt", c.sample);
    const auto run = run_tool(with({"context", "--account", "acc", "--library", "lib", "--vocabulary-count", "2",
                                    "--vocabulary", "v.txt", "--sample", "s.txt"},
                                   c.more),
                              with_other);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, folder + "bg.txt written: " + c.read + " sample items read\n") << c.read;
    EXPECT_EQ(read_file(folder + "most_common_words.txt"), "river,bank,");
    // The sample is copied whole, whatever the limits: with --bow-max 4 the file still holds all
    // 14 items. An unfinished last item and an empty one are copied as well.
    EXPECT_EQ(read_file(folder + "bow0.txt"), c.sample);
    // Checked for the full sample alone, since the limited ones repeat the pair less often. Only
    // the start is compared, which leaves the count after bank open.
    if (&c == &cases[0]) EXPECT_TRUE(read_file(folder + "bg.txt").starts_with("river,<START>,bank,"));
  }

  // Refusals make and write nothing: a name that leads elsewhere, an input
  // that is missing or a folder. An earlier file stays as it was.
  std::filesystem::remove_all(other);
  // The folder itself must exist again, because is_empty throws on a path that is missing.
  std::filesystem::create_directories(other);
  // The first three have a bad name: a slash in the account, then ".." as account and as library.
  // The last two pair a good vocabulary with a sample that is missing or is the working directory,
  // so the job has to find both inputs usable before it makes any folder.
  const std::vector<std::vector<std::string>> refused = {
      {"--account", "acc/x", "--library", "lib", "--sample", "s.txt"},
      {"--account", "..", "--library", "lib", "--vocabulary", "v.txt"},
      {"--account", "acc", "--library", "..", "--sample", "s.txt"},
      {"--account", "acc", "--library", "lib", "--vocabulary", "v.txt", "--sample", "missing.txt"},
      {"--account", "acc", "--library", "lib", "--vocabulary", "v.txt", "--sample", "."},
  };
  for (const auto& args : refused) {
    const auto run = run_tool(with({"context", "--vocabulary-count", "2"}, args), with_other);
    // args[1] and args[3] are the account and the library of the case.
    EXPECT_EQ(run.status, 1) << args[1] << " " << args[3] << run.out;
    EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
    // The refused runs share one base folder, so the check also fails for the cases after one that
    // left something behind.
    EXPECT_TRUE(std::filesystem::is_empty(other)) << args[1] << " " << args[3];
  }
  // The sample cannot be put in place (a folder stands there): the
  // vocabulary copied before it is not put in place either.
  std::filesystem::create_directories(folder + "bow0.txt");
  // The old content differs from v.txt, so a replaced vocabulary would show.
  write_file(folder + "most_common_words.txt", "old,");
  const auto run = run_tool({"context", "--account", "acc", "--library", "lib", "--vocabulary-count", "2",
                             "--vocabulary", "v.txt", "--sample", "s.txt"},
                            with_other);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.err.find("bow0.txt"), std::string::npos) << run.err;
  // Vocabulary and sample go in together or not at all: a new vocabulary beside an earlier sample
  // would be a mixed state.
  EXPECT_EQ(read_file(folder + "most_common_words.txt"), "old,");
  std::filesystem::remove_all(other);
}

// The job lists neighbours from the columns below the column limit less one:
// with the tool's defaults every word of the vocabulary, the last too, is a
// neighbour (the job reads the words with a padding entry after them); a
// column limit the user gives goes to the job as it is.
TEST(JobCommands, WithTheDefaultsEveryVocabularyWordCanBeANeighbour) {
  TempDir dir;
  std::string corpus;
  // Ten items, x and y five times each. The equal counts make the order in the vocabulary depend
  // on the tie rule, and the column numbers below rest on that order: x is column 0, y is column
  // 1.
  for (int i = 0; i < 5; ++i) corpus += "x,y,";
  write_file(dir / "c_0.txt", corpus);
  auto words = run_tool({"vocab", "--corpus-prefix", "c_", "--file-count", "1", "--vocabulary", "v.txt"},
                        dir.path().string());
  ASSERT_EQ(words.status, 0) << words.err;
  const std::string vocabulary = read_file(dir / "v.txt");
  ASSERT_EQ(vocabulary, "x,y,");  // equal counts: byte order
  // The same job by two routes: prefix c_ and file count 1 lead to c_0.txt, which the second list
  // names outright. Both must treat the last word alike.
  const std::vector<std::string> numbered = {"graph", "--corpus-prefix", "c_", "--file-count", "1",
                                             "--vocabulary", "v.txt", "--graph", "g.txt", "--quiet"};
  const std::vector<std::string> single = {"graph-file", "--corpus", "c_0.txt", "--vocabulary", "v.txt",
                                           "--graph", "g.txt", "--quiet"};
  // Hides the function of the same name for the rest of this test and does the same: the base
  // lists are copied, not changed.
  auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::string every = "x,<START>,y,16,<END>\ny,<START>,x,16,<END>\n";
  // With column limit 2 the neighbours come from the columns below 2 - 1 = 1, so column 0 alone.
  // Word x is still listed for y, but y, the last word, is missing from the line of x. Giving
  // --vocabulary-count 2 has the same effect, as the count then stands as the user wrote it.
  const std::string last_unlisted = "x,<START>,<END>\ny,<START>,x,16,<END>\n";
  struct Case {
    std::vector<std::string> args;
    std::string graph;
  };
  // A row limit of 2 yields one line, that of x, and y is still its neighbour: limiting the rows
  // leaves the default for the columns alone.
  const std::vector<Case> cases = {
      {numbered, every},
      {single, every},
      {with(numbered, {"--row-limit", "2"}), "x,<START>,y,16,<END>\n"},
      {with(numbered, {"--column-limit", "2"}), last_unlisted},
      {with(single, {"--vocabulary-count", "2"}), last_unlisted},
  };
  for (const auto& c : cases) {
    // Without this, the graph file of the case before could pass for the result of a run that
    // wrote none.
    std::filesystem::remove(dir / "g.txt");
    auto tool = run_tool(c.args, dir.path().string());
    ASSERT_EQ(tool.status, 0) << c.args.back() << "\n" << tool.err;
    // The label is the command and the last but one argument: the name of the added option, or
    // g.txt for a plain list.
    EXPECT_EQ(read_file(dir / "g.txt"), c.graph) << c.args[0] << " " << c.args[c.args.size() - 2];
  }
  EXPECT_EQ(read_file(dir / "v.txt"), vocabulary);  // the user's file stays as it was
  auto help = run_tool({"graph", "--help"});
  EXPECT_NE(help.out.find("<padding> entry after its last word, so every"), std::string::npos) << help.out;
}

// Runs both commands on one corpus file and holds them to the same expected text, then compares
// the picture with the counts in that text. The local result named graph hides the matrix here.
TEST(JobCommands, GraphAndGraphFileWriteTheSameFileAndDrawTheMatrix) {
  TempDir dir;
  // Word z is in the vocabulary but not in the corpus, so its row and column stay at zero.
  write_file(dir / "v.txt", "x,y,z,");
  // x y alternating, ten items read whole: row x gets 2 + 3 + 4 + 4 + 3 in
  // column y, and row y as much in column x.
  std::string corpus;
  for (int i = 0; i < 5; ++i) corpus += "x,y,";
  write_file(dir / "c_0.txt", corpus);
  // The x items stand at positions 0, 2, 4, 6 and 8. For the first, the y items at 1 and 3 count
  // and the one at 5 is too far away, which gives the 2 that starts the sum 2 + 3 + 4 + 4 + 3 =
  // 16. Row y is the mirror image. Word z still gets its line, with nothing between the markers.
  const std::string want = "x,<START>,y,16,<END>\ny,<START>,x,16,<END>\nz,<START>,<END>\n";

  // The limits default to the vocabulary: 3 words, rows 0 .. 3, columns 0 .. 2.
  auto graph = run_tool({"graph", "--corpus-prefix", "c_", "--file-count", "1", "--vocabulary",
                         "v.txt", "--graph", "g.txt", "--heatmap", "h.svg", "--heatmap-words", "3",
                         "--cell", "10"},
                        dir.path().string());
  ASSERT_EQ(graph.status, 0) << graph.err;
  EXPECT_EQ(graph.err, "");
  std::smatch drawn;
  // The match covers the whole output, so a further line would fail. The size in pixels is left
  // open, while the largest count must be the 16 of the graph file.
  ASSERT_TRUE(std::regex_match(
      graph.out, drawn,
      std::regex("g\\.txt written: 3 lines, 3 vocabulary words, 1 corpus file\n"
                 "3 x 3 words of the matrix drawn to h\\.svg \\(\\d+ x \\d+ pixels, largest count 16\\)\n")))
      << graph.out;
  EXPECT_EQ(read_file(dir / "g.txt"), want);
  // The matrix's counts, labelled with the vocabulary's words.
  std::string svg = read_file(dir / "h.svg");
  EXPECT_NE(svg.find(">g.txt (matrix): words 1\u20133 against 1\u20133, vocabulary order</text>"),
            std::string::npos);
  // Word z is labelled although it has no counts: the axes follow the vocabulary, not the corpus.
  for (const char* label : {">x</text>", ">y</text>", ">z</text>"})
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  // The two cells with the largest count must have the same colour and mirror each other across
  // the diagonal.
  EXPECT_NE(svg.find("fill=\"#fde725\"><title>x, y: 16</title>"), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#fde725\"><title>y, x: 16</title>"), std::string::npos);
  EXPECT_EQ(svg.find("<title>x, x:"), std::string::npos);  // never a word's own neighbour
  // A pair that never occurs together gets no titled cell, not one that says 0.
  EXPECT_EQ(svg.find("<title>x, z:"), std::string::npos);

  // A picture name that is neither SVG nor PNG fails before the job.
  auto bad = run_tool({"graph", "--corpus-prefix", "c_", "--file-count", "1", "--vocabulary",
                       "v.txt", "--graph", "bad.txt", "--heatmap", "h.jpg"},
                      dir.path().string());
  // Status 2 marks this as an option error. The inputs are valid, so bad.txt would exist if the
  // graph had been built before the picture's name was checked.
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "graph-korvish graph: --heatmap names a .svg or .png file, got 'h.jpg' (see --help)\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.txt"));

  auto single = run_tool({"graph-file", "--corpus", "c_0.txt", "--vocabulary", "v.txt", "--graph",
                          "g1.txt", "--quiet"},
                         dir.path().string());
  ASSERT_EQ(single.status, 0) << single.err;
  // --quiet drops the summary from stdout but must not change the file.
  EXPECT_EQ(single.out, "");
  EXPECT_EQ(read_file(dir / "g1.txt"), want);

  // Limits given: only rows below the row limit get lines.
  auto limited = run_tool({"graph-file", "--corpus", "c_0.txt", "--vocabulary", "v.txt", "--graph",
                           "g2.txt", "--row-limit", "2", "--column-limit", "3", "--item-count", "6"},
                          dir.path().string());
  ASSERT_EQ(limited.status, 0) << limited.err;
  // Row limit 2 gives 2 - 1 = 1 line, while the vocabulary is still counted in full.
  EXPECT_EQ(limited.out, "g2.txt written: 1 lines, 3 vocabulary words, 1 corpus file\n");
  // Column limit 3 leaves columns 0 and 1 open, so y could be listed. It is missing because centre
  // 0 adds just 2 to its count, from positions 1 and 3, which is too few for the line.
  EXPECT_EQ(read_file(dir / "g2.txt"), "x,<START>,<END>\n");  // 6 items: centres 0 and 1 only
}

}  // namespace
