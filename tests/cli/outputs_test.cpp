// What the tool writes, under real faults: standard output that refuses
// bytes (a full device, a file size limit), PNG files that cannot be finished,
// devices and links where the output should go, "-" for standard output;
// and graph files read in bounded memory however long their lines.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "graph/graph_file_reader.h"
#include "png_read.h"
#include "run_tool.h"
#include "support/child_process.h"
#include "support/devices.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using gk::testing::read_file;
using gk::testing::run_tool;
using gk::testing::RunningTool;
using gk::testing::TempDir;
using gk::testing::ToolSetup;
using gk::testing::write_file;

constexpr char kSmallGraph[] =
    "a,<START>,b,40,<END>\nb,<START>,a,40,<END>\nc,<START>,a,1,<END>\n";

// A line of 400 neighbours: its table is some 9 kB.
std::string long_line_graph() {
  std::string line = "river,<START>,";
  for (int i = 0; i < 400; ++i) line += "neighbour" + std::to_string(i) + "," + std::to_string(1000 - i) + ",";
  return line + "<END>\n";
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StandardOutput, EveryLostByteIsAFailure) {
  TempDir dir;
  write_file(dir / "g.txt", long_line_graph());
  write_file(dir / "small.txt", kSmallGraph);
  gk::testing::FullDevice full;
  struct Case {
    std::vector<std::string> args;
    std::string stdout_path;  // in dir; empty: the full device
    rlim_t limit;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"neighbours", "river", "--graph", "g.txt"}, "", RLIM_INFINITY,
       "graph-korvish neighbours: standard output: No space left on device\n"},
      // The first 4,096 bytes fit: the rest of the table is refused.
      {{"neighbours", "river", "--graph", "g.txt"}, "out.txt", 4096,
       "graph-korvish neighbours: standard output: File too large\n"},
      {{"heatmap", "--graph", "small.txt", "--out", "-"}, "", RLIM_INFINITY,
       "graph-korvish heatmap: standard output: No space left on device\n"},
      {{"--help"}, "", RLIM_INFINITY, "graph-korvish: standard output: No space left on device\n"},
      {{"neighbours", "--help"}, "", RLIM_INFINITY,
       "graph-korvish neighbours: standard output: No space left on device\n"},
  };
  for (const auto& c : cases) {
    if (c.stdout_path.empty() && !full.made()) continue;  // skipped below
    ToolSetup setup;
    setup.cwd = dir.path().string();
    setup.stdout_path = c.stdout_path.empty() ? full.path() : dir / c.stdout_path;
    setup.file_size_limit = c.limit;
    auto tool = run_tool(c.args, setup);
    EXPECT_EQ(tool.status, 1) << c.args[0] << " > " << setup.stdout_path;
    EXPECT_EQ(tool.err, c.err);
  }
  EXPECT_EQ(fs::file_size(dir / "out.txt"), 4096u);
  if (!full.made()) GTEST_SKIP() << "the cases on a full device: " << full.why_not();
}

TEST(StandardOutput, AReaderThatHasGoneEndsTheToolQuietlyAfterItsCleanUp) {
  // As `graph-korvish graph --graph - | head -1`, when head is gone: every
  // output that "-" sends to standard output, the pictures included.
  TempDir dir, tmp;
  write_file(dir / "v.txt", "x,y,");
  write_file(dir / "c_0.txt", "x,y,x,y,x,y,x,y,x,y,");
  write_file(dir / "g.txt", kSmallGraph);
  const std::vector<std::string> graph = {"graph", "--corpus-prefix", "c_", "--file-count", "1",
                                          "--vocabulary", "v.txt"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  for (const auto& args : std::vector<std::vector<std::string>>{
           with(graph, {"--graph", "-"}),
           with(graph, {"--graph", "g2.txt", "--heatmap", "-", "--quiet"}),  // no summary before the picture
           {"heatmap", "--graph", "g.txt", "--out", "-"},
           {"report", "--graph", "g.txt", "--out", "-"},
           {"vocab", "--vocabulary", "-", "c_0.txt"},
       }) {
    ToolSetup setup;
    setup.cwd = dir.path().string();
    setup.env = {"TMPDIR=" + tmp.path().string()};
    setup.stdout_reader_gone = true;
    auto tool = run_tool(args, setup);
    EXPECT_EQ(tool.status, 141) << args[0] << " " << args.back();  // what SIGPIPE gives in a shell, but after the clean-up
    EXPECT_EQ(tool.err, "") << args[0];
    EXPECT_TRUE(fs::is_empty(tmp.path())) << args[0];
  }
}

TEST(StandardOutput, DashSendsTheVocabularyThereAndLeavesAFileNamedDashAlone) {
  TempDir dir, tmp;
  write_file(dir / "c_0.txt", "b,a,b,c,b,a,");
  write_file(dir / "-", "the user's own file named dash");
  ToolSetup setup;
  setup.cwd = dir.path().string();
  setup.env = {"TMPDIR=" + tmp.path().string()};
  auto tool = run_tool({"vocab", "--vocabulary", "-", "c_0.txt"}, setup);
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(tool.out, "b,a,c,");
  EXPECT_EQ(tool.err, "3 words written to standard output (6 token items, 3 distinct words)\n");
  EXPECT_EQ(read_file(dir / "-"), "the user's own file named dash");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(StandardOutput, DashWritesThePngThereAndTheSummaryToStandardError) {
  TempDir dir;
  write_file(dir / "g.txt", kSmallGraph);
  ToolSetup setup;
  setup.cwd = dir.path().string();
  setup.stdout_path = dir / "piped.png";
  auto tool = run_tool({"heatmap", "--graph", "g.txt", "--out", "-", "--cell", "2"}, setup);
  ASSERT_EQ(tool.status, 0) << tool.err;
  auto png = gk::testing::read_png(dir / "piped.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(tool.err, "3 x 3 words drawn to standard output (" + std::to_string(png.width) + " x " +
                          std::to_string(png.height) + " pixels, largest count 40)\n");
  EXPECT_FALSE(fs::exists(dir / "-"));
}

TEST(StandardOutput, DashTakesTheGraphFileThereThroughAPrivateFolderThatGoesAfterwards) {
  TempDir dir, tmp;
  write_file(dir / "v.txt", "x,y,");
  write_file(dir / "c_0.txt", "x,y,x,y,x,y,x,y,x,y,");
  const std::vector<std::string> graph = {"graph", "--corpus-prefix", "c_", "--file-count", "1",
                                          "--vocabulary", "v.txt", "--graph", "-"};
  ToolSetup setup;
  setup.cwd = dir.path().string();
  setup.env = {"TMPDIR=" + tmp.path().string()};
  auto tool = run_tool(graph, setup);
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(tool.out, "x,<START>,y,16,<END>\ny,<START>,x,16,<END>\n");  // every word a neighbour
  EXPECT_EQ(tool.err, "standard output written: 2 lines, 2 vocabulary words, 1 corpus file\n");

  auto both = run_tool({"graph", "--corpus-prefix", "c_", "--file-count", "1", "--vocabulary", "v.txt",
                        "--graph", "-", "--heatmap", "-"},
                       dir.path().string());
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err,
            "graph-korvish graph: --graph - and --heatmap - cannot both go to standard output (see --help)\n");

  // Last, as an unprivileged run cannot make a device.
  gk::testing::FullDevice device;
  if (!device.made()) GTEST_SKIP() << device.why_not();
  setup.stdout_path = device.path();
  auto full = run_tool(graph, setup);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "graph-korvish graph: standard output: No space left on device\n");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"c_0.txt", "v.txt"}));
}

TEST(HeatmapOutput, AFailedWriteKeepsTheEarlierFileAndEveryDevice) {
  TempDir dir;
  write_file(dir / "g.txt", kSmallGraph);
  write_file(dir / "h.png", "the earlier heat map");
  ::chmod((dir / "h.png").c_str(), 0640);

  write_file(dir / "h.svg", "the earlier picture");
  write_file(dir / "r.html", "the earlier report");

  // The new file does not fit under the limit: the earlier file stays
  // whole, and nothing is left beside it. PNG, SVG and the report page.
  ToolSetup limited;
  limited.cwd = dir.path().string();
  limited.file_size_limit = 200;
  struct Case {
    std::vector<std::string> args;
    std::string file, earlier;
  };
  for (const Case& c : std::vector<Case>{
           {{"heatmap", "--graph", "g.txt", "--out", "h.png", "--cell", "64"}, "h.png", "the earlier heat map"},
           {{"heatmap", "--graph", "g.txt", "--out", "h.svg"}, "h.svg", "the earlier picture"},
           {{"report", "--graph", "g.txt", "--out", "r.html"}, "r.html", "the earlier report"}}) {
    auto cut = run_tool(c.args, limited);
    EXPECT_EQ(cut.status, 1) << c.file;
    EXPECT_EQ(cut.err, "graph-korvish " + c.args[0] + ": " + c.file + ": File too large\n");
    EXPECT_EQ(read_file(dir / c.file), c.earlier);
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"g.txt", "h.png", "h.svg", "r.html"}));

  // On success the new file takes the old one's place and its mode.
  auto done = run_tool({"heatmap", "--graph", "g.txt", "--out", "h.png"}, dir.path().string());
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(gk::testing::read_png(dir / "h.png").ok);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "h.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"g.txt", "h.png", "h.svg", "r.html"}));

  // A device is written into, never replaced or removed (as root the tool
  // could unlink it). Last, as an unprivileged run cannot make one.
  gk::testing::FullDevice device;
  if (!device.made()) GTEST_SKIP() << device.why_not();
  auto full = run_tool({"heatmap", "--graph", "g.txt", "--out", device.path()}, dir.path().string());
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "graph-korvish heatmap: " + device.path() + ": No space left on device\n");
  ASSERT_EQ(::lstat(device.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(names_in(fs::path(device.path()).parent_path()), (std::vector<std::string>{"full"}));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"g.txt", "h.png", "h.svg", "r.html"}));
}

// As under `ulimit -f`: SIGXFSZ keeps its default action in the tool's
// parent, so a write past the limit must fail as a write, with the file's
// name, and not end the tool by the signal. The graph job's file and the
// heat map drawn after it (the other pictures: the test above).
TEST(FileSizeLimit, TheGraphCommandFailsWithAMessageAndKeepsTheEarlierFiles) {
  TempDir dir;
  std::string vocabulary, corpus;
  for (int i = 0; i < 60; ++i) vocabulary += "w" + std::to_string(i) + ",";
  for (int i = 0; i < 3000; ++i) corpus += "w" + std::to_string(i * 7 % 60) + ",";
  write_file(dir / "v.txt", vocabulary);
  write_file(dir / "c_0.txt", corpus);
  write_file(dir / "g.txt", "the earlier graph file");
  write_file(dir / "h.png", "the earlier heat map");
  ToolSetup limited;
  limited.cwd = dir.path().string();
  limited.file_size_limit = 2000;
  const std::vector<std::string> graph = {"graph", "--corpus-prefix", "c_", "--file-count", "1",
                                          "--vocabulary", "v.txt", "--graph"};
  struct Case {
    std::vector<std::string> more;
    std::string err_ends;
  };
  for (const Case& c : std::vector<Case>{
           {{"g.txt"}, "graph_builder failed with result -1: an input could not be read or the graph file written\n"},
           {{"small.txt", "--row-limit", "3", "--column-limit", "2", "--heatmap", "h.png", "--heatmap-words", "2", "--cell", "64"},
            "graph-korvish graph: h.png: File too large\n"}}) {
    std::vector<std::string> args = graph;
    args.insert(args.end(), c.more.begin(), c.more.end());
    auto tool = run_tool(args, limited);
    EXPECT_EQ(tool.signal, 0) << c.more[0];
    EXPECT_EQ(tool.status, 1) << tool.err;
    EXPECT_TRUE(tool.err.ends_with(c.err_ends)) << tool.err;
  }
  EXPECT_EQ(read_file(dir / "g.txt"), "the earlier graph file");
  EXPECT_EQ(read_file(dir / "h.png"), "the earlier heat map");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"c_0.txt", "g.txt", "h.png", "small.txt", "v.txt"}));
}

TEST(HeatmapOutput, ALinkPlantedByAnotherUserInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  TempDir dir;
  write_file(dir / "g.txt", kSmallGraph);
  write_file(dir / "victim", "not a PNG, and must stay so");
  const std::string shared = gk::testing::sticky_shared_folder(dir);
  ASSERT_TRUE(gk::testing::symlink_as_nobody(dir / "victim", shared + "/h.png"));
  auto tool = run_tool({"heatmap", "--graph", "g.txt", "--out", shared + "/h.png"}, dir.path().string());
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.err, "graph-korvish heatmap: " + shared +
                          "/h.png: a symbolic link of another user in a sticky world-writable folder "
                          "is not followed\n");
  EXPECT_EQ(read_file(dir / "victim"), "not a PNG, and must stay so");
  EXPECT_TRUE(fs::is_symlink(shared + "/h.png"));
}

TEST(Neighbours, LooksUpTheWordAsTheTokenPipelineCleansIt) {
  TempDir dir;
  write_file(dir / "g.txt", "jury,<START>,grand,9,<END>\nvery,<START>,<END>\n");
  const std::string table = "rank  word   count\n   1  grand      9\n";
  struct Case {
    std::string word;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"jury", 0, table, ""},
      {"Jury", 0, table, "graph-korvish neighbours: looking up 'jury', the token of 'Jury'\n"},
      {"JURY,", 0, table, "graph-korvish neighbours: looking up 'jury', the token of 'JURY,'\n"},
      {"Very", 0, "'very' lists no neighbours in g.txt\n",
       "graph-korvish neighbours: looking up 'very', the token of 'Very'\n"},
      {"judge", 1, "", "graph-korvish neighbours: 'judge' has no line in g.txt\n"},
      {"a", 1, "",
       "graph-korvish neighbours: 'a' has no line in g.txt (it is no token: tokens are 2 to 14 "
       "letters and digits, the first a letter)\n"},
  };
  for (const auto& c : cases) {
    auto tool = run_tool({"neighbours", c.word, "--graph", "g.txt"}, dir.path().string());
    EXPECT_EQ(tool.status, c.status) << c.word;
    EXPECT_EQ(tool.out, c.out) << c.word;
    EXPECT_EQ(tool.err, c.err) << c.word;
  }
}

// The tool's own address space at rest (the library's tables are large but
// untouched), measured on a tool that waits on a FIFO with no writer: once
// its interrupt watcher runs (a second thread), the tool is past loading its
// libraries and in its command, so the figure is not the loader's.
rlim_t resting_address_space(const TempDir& dir) {
  const std::string fifo = dir / "resting.fifo";
  ::mkfifo(fifo.c_str(), 0600);
  RunningTool tool({"neighbours", "x", "--graph", fifo});
  rlim_t bytes = 0;
  gk::testing::eventually([&] {
    if (tool.threads() < 2) return false;  // looked at first: the size read after it is the command's
    std::ifstream status("/proc/" + std::to_string(tool.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) bytes = std::stoull(line.substr(7)) * 1024;
    return bytes > 0;
  });
  return bytes;
}

TEST(GraphFileInput, AOneLineGraphFileIsReadInBoundedMemory) {
  if (!gk::testing::address_space_limits_work()) GTEST_SKIP() << "the sanitizer reserves the address space";
  TempDir dir;
  // 24 MB on one line: held whole, with its fields, it needs hundreds of MB.
  {
    std::ofstream out(dir / "big.txt", std::ios::binary);
    out << "a,<START>,b,7,<END>\nhuge,<START>,";
    std::string chunk;
    for (int i = 0; i < 1000; ++i) chunk += "w" + std::to_string(i) + ",1" + std::to_string(i % 10) + ",";
    while (out.tellp() < 24'000'000) out << chunk;
    out << "b,3,<END>\nb,<START>,a,7,<END>\n";
  }
  const rlim_t resting = resting_address_space(dir);
  ASSERT_GT(resting, 0u);
  ToolSetup setup;
  setup.cwd = dir.path().string();
  setup.address_space_limit = resting + (128u << 20);  // 128 MB more than at rest

  auto past = run_tool({"neighbours", "b", "--graph", "big.txt"}, setup);
  EXPECT_EQ(past.status, 0) << past.err;
  EXPECT_EQ(past.out, "rank  word  count\n   1  a         7\n");
  auto on = run_tool({"neighbours", "huge", "--graph", "big.txt", "--top", "2"}, setup);
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, "rank  word  count\n   1  w0       10\n   2  w1       11\n");
  auto heat = run_tool({"heatmap", "--graph", "big.txt", "--out", "h.png", "--words", "3"}, setup);
  EXPECT_EQ(heat.status, 0) << heat.err;
  EXPECT_TRUE(heat.out.starts_with("3 x 3 words drawn to h.png (")) << heat.out;
  EXPECT_TRUE(heat.out.ends_with(" pixels, largest count 7)\n")) << heat.out;
}

// A file count far past the files there are: the numbered corpus files are
// named only as they are reached, by the tool (its progress display's total)
// as by the job, so a missing file is named at once, in a tool whose memory
// would not hold a list of every name (two thousand million of them).
TEST(CorpusInput, AHugeFileCountNamesTheFirstMissingFileAtOnce) {
  if (!gk::testing::address_space_limits_work()) GTEST_SKIP() << "the sanitizer reserves the address space";
  TempDir dir;
  const rlim_t resting = resting_address_space(dir);
  ASSERT_GT(resting, 0u);
  write_file(dir / "v.txt", "jury,said,");
  write_file(dir / "two_0.txt", "jury,said,jury,");
  struct Case {
    std::vector<std::string> args;
    bool progress;  // the tool's progress display on a terminal
    std::string err_has;
  };
  const std::string huge = "2000000000";
  const std::vector<Case> cases = {
      {{"vocab", "--corpus-prefix", "none_", "--file-count", huge, "--vocabulary", "out.txt"}, false,
       "graph-korvish vocab: none_0.txt: No such file or directory"},
      {{"vocab", "--corpus-prefix", "two_", "--file-count", huge, "--vocabulary", "out.txt"}, true,
       "graph-korvish vocab: two_1.txt: No such file or directory"},
      {{"graph", "--corpus-prefix", "none_", "--file-count", huge, "--vocabulary", "v.txt", "--graph", "out.txt"},
       true, "none_0.txt"},
      {{"graph", "--corpus-prefix", "two_", "--file-count", huge, "--vocabulary", "v.txt", "--graph", "out.txt"},
       true, "two_1.txt"},
  };
  for (const auto& c : cases) {
    ToolSetup setup;
    setup.cwd = dir.path().string();
    setup.address_space_limit = resting + (64u << 20);
    setup.stderr_on_terminal = c.progress;
    auto tool = run_tool(c.args, setup);
    EXPECT_EQ(tool.status, 1) << c.args[0] << " " << c.args[2] << "\n" << tool.err;
    EXPECT_NE(tool.err.find(c.err_has), std::string::npos) << c.args[0] << " " << c.args[2] << "\n" << tool.err;
    EXPECT_EQ(tool.err.find("memory"), std::string::npos) << tool.err;
    EXPECT_FALSE(fs::exists(dir / "out.txt")) << c.args[0];
  }
}

}  // namespace

namespace {

// Ends the run when it has not exited within bound (a tool that reads an
// endless input would never): nullopt then.
std::optional<gk::testing::ToolRun> run_within(const std::vector<std::string>& args, const ToolSetup& setup,
                                               std::chrono::seconds bound = std::chrono::seconds(20)) {
  RunningTool tool(args, setup);
  const bool ended = gk::testing::eventually(
      [&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(tool.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == tool.pid();
      },
      bound);
  if (!ended) return std::nullopt;
  return tool.wait();
}

// Inputs that never end: a character device (a zero device of our own,
// made with mknod, as /dev/zero is) is refused before a byte is read,
// wherever the tool reads an input itself; a pipe is copied no further than
// a field the graph file reader would refuse.
TEST(EndlessInputs, ACharacterDeviceIsRefusedAndAPipeIsCopiedNoFurtherThanAReaderTakes) {
  TempDir dir, tmp;
  write_file(dir / "g.txt", kSmallGraph);
  write_file(dir / "v.txt", "a,b,");
  write_file(dir / "c_0.txt", "a,b,a,b,a,b,");
  const std::string zero = dir / "zero";
  if (::mknod(zero.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) != 0) GTEST_SKIP() << "needs mknod (root)";
  const std::string refused = ": zero: a character device, whose bytes may never end: give a file, a pipe or a FIFO\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"neighbours", "a", "--graph", "zero"}, "graph-korvish neighbours" + refused},
      {{"heatmap", "--graph", "zero", "--out", "h.svg"}, "graph-korvish heatmap" + refused},
      {{"report", "--graph", "zero", "--out", "r.html"}, "graph-korvish report" + refused},
      {{"report", "--graph", "g.txt", "--vocabulary", "zero", "--out", "r.html"}, "graph-korvish report" + refused},
      {{"graph", "--corpus-prefix", "c_", "--file-count", "1", "--vocabulary", "zero", "--graph", "o.txt"},
       "graph-korvish graph" + refused},
      // Inputs the tool hands to a job unread: the job refuses them.
      {{"vocab", "zero", "--vocabulary", "o.txt"},
       "graph_korvish_vocabulary: zero: a character device is not read as a list (a file, a pipe or a FIFO is)\n"
       "graph-korvish vocab: graph_korvish_vocabulary failed with result -1: a corpus file could not be read or "
       "the vocabulary file written\n"},
      {{"graph-file", "--corpus", "zero", "--vocabulary", "v.txt", "--graph", "o.txt"},
       "graph_builder_old_works: zero: a character device is not read as a list (a file, a pipe or a FIFO is)\n"
       "graph-korvish graph-file: graph_builder_old_works failed with result -1: an input could not be read or the "
       "graph file written\n"},
  };
  ToolSetup setup;
  setup.cwd = dir.path().string();
  setup.env = {"TMPDIR=" + tmp.path().string()};
  for (const auto& c : cases) {
    auto tool = run_within(c.args, setup);
    ASSERT_TRUE(tool) << c.args[0] << " " << c.args[2] << " reads for ever";
    EXPECT_EQ(tool->status, 1) << c.args[0];
    EXPECT_EQ(tool->err, c.err);
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"c_0.txt", "g.txt", "v.txt", "zero"}));

  // A FIFO that a writer fills without end (with no comma or line feed):
  // the copy stops once the field passes the reader's limit.
  const std::string fifo = dir / "endless";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string block(1 << 16, 'x');
    std::size_t written = 0;
    // 64 MiB stands for "without end": a tool that copied it all would
    // come to its end and say something else.
    while (written < (std::size_t{1} << 26) && ::write(fd, block.data(), block.size()) > 0) written += block.size();
    ::close(fd);
  });
  auto tool = run_within({"neighbours", "a", "--graph", "endless"}, setup);
  // A writer still waiting for a reader (a tool that never opened the FIFO)
  // gets one that goes at once; its writes fail once no reader is left.
  const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (unblock >= 0) ::close(unblock);
  writer.join();
  ASSERT_TRUE(tool) << "the FIFO was read for ever";
  EXPECT_EQ(tool->status, 1);
  EXPECT_EQ(tool->err, "graph-korvish neighbours: endless: a field longer than " +
                           std::to_string(gk::graph::kMaxGraphField) +
                           " bytes, which no reader takes: read no further\n");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// The report reads its graph file twice (its lines, its heat map): a pipe
// is read once, and both come from that.
TEST(EndlessInputs, TheReportReadsAGraphFileFromAPipeOnce) {
  TempDir dir;
  ToolSetup setup;
  setup.cwd = dir.path().string();
  setup.stdin_text = kSmallGraph;
  auto tool = run_tool({"report", "--graph", "/dev/stdin", "--out", "r.html"}, setup);
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_TRUE(tool.out.starts_with("r.html written: 3 searchable words, 3 graph lines")) << tool.out;
  const std::string page = read_file(dir / "r.html");
  EXPECT_NE(page.find("id=\"gk-heatmap\""), std::string::npos);
  EXPECT_NE(page.find(">c</text>"), std::string::npos);  // a label of the heat map: its rows were read
}

}  // namespace
