// What the tool writes, under real faults: standard output that refuses
// bytes (a full device, a file size limit), PNG files that cannot be finished,
// devices and links where the output should go, "-" for standard output;
// and graph files read in bounded memory however long their lines.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
  // As `graph-korvish graph --graph - | head -1`, when head is gone.
  TempDir dir, tmp;
  write_file(dir / "v.txt", "x,y,");
  write_file(dir / "c_0.txt", "x,y,x,y,x,y,x,y,x,y,");
  ToolSetup setup;
  setup.cwd = dir.path().string();
  setup.env = {"TMPDIR=" + tmp.path().string()};
  setup.stdout_reader_gone = true;
  auto tool = run_tool({"graph", "--corpus-prefix", "c_", "--file-count", "1", "--vocabulary", "v.txt",
                        "--graph", "-"},
                       setup);
  EXPECT_EQ(tool.status, 141);  // what SIGPIPE gives in a shell, but after the clean-up
  EXPECT_EQ(tool.err, "");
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
  EXPECT_EQ(tool.out, "x,<START>,<END>\ny,<START>,x,16,<END>\n");  // columns 0 .. count - 2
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

}  // namespace
