// graph --jobs N: the corpus files counted in worker processes give the
// graph file one process writes, byte for byte; a worker that fails for real
// (a corpus file locked by its writer, missing, a worker killed, a memory
// limit) fails the command with its reason, and no graph file is written.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "frame/progress.h"
#include "graph_korvish.h"
#include "run_tool.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gk::testing::eventually;
using gk::testing::read_file;
using gk::testing::run_tool;
using gk::testing::RunningTool;
using gk::testing::TempDir;
using gk::testing::ToolSetup;
using gk::testing::write_file;

// Five corpus files (no worker count of 2 or 3 divides them evenly) of
// unequal sizes, with markers, words beyond the vocabulary and a repeated
// pair whose count sums over the files.
void write_small_corpus(const fs::path& dir) {
  const std::vector<std::string> words = {"river", "bank", "water", "fish", "boat", "stone", "sand", "reed"};
  for (int m = 0; m < 5; ++m) {
    std::string text = "<doc_id=" + std::to_string(m + 1) + ">,";
    for (int i = 0; i < 200 + 130 * m; ++i) {
      if (i % 37 == 0) text += "[block_id=" + std::to_string(i) + "],";
      text += words[(i * (m + 3) + i / 7) % words.size()] + ",";
      if (i % 11 == 0) text += "river,bank,";
      if (i % 13 == 0) text += "unlisted,";
    }
    write_file(dir / ("c_" + std::to_string(m) + ".txt"), text);
  }
  write_file(dir / "v.txt", "river,bank,water,fish,boat,stone,sand,");
}

std::vector<std::string> graph_args(const std::string& files, const std::string& out) {
  return {"graph", "--corpus-prefix", "c_", "--file-count", files, "--vocabulary", "v.txt", "--graph", out,
          "--quiet"};
}

std::vector<std::string> with_jobs(std::vector<std::string> args, int jobs) {
  args.insert(args.end(), {"--jobs", std::to_string(jobs)});
  return args;
}

// The graph file of each worker count against the one of --jobs 1.
void expect_same_graph_files(const fs::path& dir, const std::vector<std::string>& args) {
  auto one = run_tool(with_jobs(args, 1), dir.string());
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string reference = read_file(dir / "g.txt");
  ASSERT_NE(reference.find(",<START>,"), std::string::npos);
  for (int jobs : {2, 3, 5, 8}) {
    fs::remove(dir / "g.txt");
    auto run = run_tool(with_jobs(args, jobs), dir.string());
    ASSERT_EQ(run.status, 0) << jobs << " workers: " << run.err;
    EXPECT_EQ(read_file(dir / "g.txt"), reference) << jobs << " workers";
  }
  fs::remove(dir / "g.txt");
  auto by_default = run_tool(args, dir.string());
  ASSERT_EQ(by_default.status, 0) << by_default.err;
  EXPECT_EQ(read_file(dir / "g.txt"), reference) << "the default worker count";
}

TEST(GraphJobs, WorkersWriteTheGraphFileOfOneProcess) {
  TempDir dir;
  write_small_corpus(dir.path());
  // The whole files, then the last one cut short: only the worker of the
  // last share may apply the limit, and only to that file.
  expect_same_graph_files(dir.path(), graph_args("5", "g.txt"));
  auto cut = graph_args("5", "g.txt");
  cut.insert(cut.end(), {"--last-file-items", "150", "--row-limit", "5", "--column-limit", "6"});
  expect_same_graph_files(dir.path(), cut);
}

TEST(GraphJobs, WorkersWriteTheGraphFileOfOneProcessOnTheBrownSample) {
  const char* cache = getenv("GRAPH_KORVISH_CACHE");
  const char* home = getenv("HOME");
  const fs::path sample = (cache ? fs::path(cache) : fs::path(home ? home : "") / ".cache/graph_korvish") / "brown";
  if (!fs::exists(sample / ".complete")) GTEST_SKIP() << "no sample: run scripts/fetch-sample.sh";
  TempDir dir;
  // The first 60 texts as one stream of clean tokens, a document marker a
  // text, cut into 7 files.
  std::vector<std::string> items;
  std::ifstream names(sample / "files.txt");
  std::string name;
  for (int doc = 1; doc <= 60 && names >> name; ++doc) {
    items.push_back("<doc_id=" + std::to_string(doc) + ">");
    std::istringstream words(read_file(sample / (name + ".txt")));
    for (std::string word; words >> word;)
      if (std::string clean = text_clean(word.c_str()); !clean.empty()) items.push_back(clean);
  }
  ASSERT_GT(items.size(), 50'000u);
  const std::size_t per_file = items.size() / 7 + 1;
  for (std::size_t m = 0; m * per_file < items.size(); ++m) {
    std::string text;
    for (std::size_t i = m * per_file; i < std::min(items.size(), (m + 1) * per_file); ++i) text += items[i] + ",";
    write_file(dir / ("c_" + std::to_string(m) + ".txt"), text);
  }
  auto vocab = run_tool({"vocab", "--corpus-prefix", "c_", "--file-count", "7", "--vocabulary", "v.txt", "--words",
                         "3000", "--quiet"},
                        dir.path().string());
  ASSERT_EQ(vocab.status, 0) << vocab.err;
  expect_same_graph_files(dir.path(), graph_args("7", "g.txt"));
}

// Children of pid that have not ended.
std::vector<pid_t> live_children(pid_t pid) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string n = entry.path().filename();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid && state != 'Z') found.push_back(static_cast<pid_t>(std::stol(n)));
  }
  return found;
}

struct FailureCase {
  std::string what;
  // Plants the fault in dir before the tool starts; fds it must hold open
  // go into held.
  std::function<void(const fs::path& dir, std::vector<gk::UniqueFd>& held)> plant;
  std::function<void(RunningTool&, const fs::path& dir)> while_running;  // may be empty
  std::string reason;  // a regular expression the tool's failure line matches
};

// The last corpus file made a FIFO: the worker that comes to it waits for
// a writer.
void wait_at_a_fifo(const fs::path& path) {
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

// Writes a few items into the FIFO each time its reader opens it (the job
// may open a file more than once), until the worker has ended.
void feed_the_fifo(const fs::path& path, pid_t worker) {
  const std::string text = "river,bank,water,river,bank,";
  EXPECT_TRUE(eventually([&] {
    if (gk::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); fd)
      EXPECT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return ::kill(worker, 0) != 0 || read_file("/proc/" + std::to_string(worker) + "/stat").find(") Z ") !=
                                         std::string::npos;
  }));
}

// Once the first worker is done, the one left (at the FIFO); -1 if none.
pid_t the_worker_left(const RunningTool& tool) {
  // The one waiting to open the FIFO (the kernel's wait for a writer): the
  // other worker may not have started yet, or be ending, when only one is
  // alive.
  pid_t waiting = -1;
  if (!eventually([&] {
        const std::vector<pid_t> live = live_children(tool.pid());
        waiting = -1;
        for (const pid_t pid : live)
          if (read_file("/proc/" + std::to_string(pid) + "/wchan") == "wait_for_partner") waiting = pid;
        return live.size() == 1 && waiting > 0;
      }))
    return -1;
  return waiting;
}

// The bytes of address space pid holds now.
rlim_t address_space(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string key; status >> key;)
    if (key == "VmSize:") {
      rlim_t kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
  return 0;
}

TEST(GraphJobs, AFailedWorkerFailsTheCommandAndNoGraphFileIsWritten) {
  const std::vector<FailureCase> cases = {
      {"a corpus file locked by its writer",
       [](const fs::path& dir, std::vector<gk::UniqueFd>& held) {
         // As an extraction job holds the file it writes.
         gk::UniqueFd fd(::open((dir / "c_3.txt").c_str(), O_WRONLY | O_CLOEXEC));
         ASSERT_TRUE(fd);
         ASSERT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
         held.push_back(std::move(fd));
       },
       {}, R"(the worker process counting c_3\.txt \(part [1-4] of 4\) failed: graph_korvish_share_count_part: .*c_3\.txt.*)"},
      {"a missing corpus file",
       [](const fs::path& dir, std::vector<gk::UniqueFd>&) { fs::remove(dir / "c_1.txt"); },
       {}, R"(the worker process counting c_1\.txt failed: graph_korvish_share_count_part: .*c_1\.txt: No such file or directory.*)"},
      {"a worker killed",
       [](const fs::path& dir, std::vector<gk::UniqueFd>&) { wait_at_a_fifo(dir / "c_4.txt"); },
       [](RunningTool& tool, const fs::path&) {
         const pid_t worker = the_worker_left(tool);
         ASSERT_GT(worker, 0);
         ASSERT_EQ(::kill(worker, SIGKILL), 0);
       },
       R"(the worker process counting c_4\.txt failed: it was killed by signal 9 \(Killed\))"},
      {"a memory limit",
       [](const fs::path& dir, std::vector<gk::UniqueFd>&) { wait_at_a_fifo(dir / "c_4.txt"); },
       [](RunningTool& tool, const fs::path& dir) {
         // The worker at the FIFO gets no more address space than it holds
         // now; then its last file comes.
         const pid_t worker = the_worker_left(tool);
         ASSERT_GT(worker, 0);
         rlimit limit{};
         ASSERT_EQ(::prlimit(worker, RLIMIT_AS, nullptr, &limit), 0);
         limit.rlim_cur = address_space(worker);
         ASSERT_EQ(::prlimit(worker, RLIMIT_AS, &limit, nullptr), 0);
         feed_the_fifo(dir / "c_4.txt", worker);
       },
       R"(the worker process counting c_4\.txt failed: (graph_korvish_share_count_part: )?out of memory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // AddressSanitizer reserves terabytes of address space: a limit on it is
    // no memory shortage there.
    if (c.what == "a memory limit" && !gk::testing::address_space_limits_work()) continue;
    TempDir dir;
    write_small_corpus(dir.path());
    write_file(dir / "g.txt", "an earlier graph file\n");
    std::vector<gk::UniqueFd> held;
    c.plant(dir.path(), held);
    const auto names = [&] {
      std::vector<fs::path> found;
      for (const auto& entry : fs::directory_iterator(dir.path())) found.push_back(entry.path().filename());
      std::sort(found.begin(), found.end());
      return found;
    };
    const auto before = names();
    ToolSetup setup;
    setup.cwd = dir.path().string();
    auto args = with_jobs(graph_args("5", "g.txt"), 2);
    // The memory case with the words' own column limit: the worker then
    // allocates after its last file comes, which the limit turns into a
    // shortage (with the padding entry it happens to fit what it holds).
    if (c.what == "a memory limit") args.insert(args.end(), {"--column-limit", "7"});
    RunningTool tool(args, setup);
    if (c.while_running) c.while_running(tool, dir.path());
    if (HasFatalFailure()) continue;  // the tool is killed with its workers
    auto run = tool.wait();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex("(^|\n)graph-korvish graph: " + c.reason +
                                                      "; the graph file g\\.txt was not written \\(the "
                                                      "earlier g\\.txt is kept\\)\n$")))
        << run.err;
    EXPECT_EQ(read_file(dir / "g.txt"), "an earlier graph file\n");
    EXPECT_EQ(names(), before) << "a temporary file was left";
  }
}

// On a terminal, the progress line counts what the workers have read, not
// the tool: here the files counted, while one worker waits at the FIFO of
// the last file.
TEST(GraphJobs, TheProgressLineCountsWhatTheWorkersRead) {
  TempDir dir;
  write_small_corpus(dir.path());
  wait_at_a_fifo(dir / "c_4.txt");
  std::uintmax_t first_share = 0, total = 0;
  for (int m = 0; m < 4; ++m) {
    const auto size = fs::file_size(dir / ("c_" + std::to_string(m) + ".txt"));
    total += size;
    if (m < 3) first_share += size;
  }
  ToolSetup setup;
  setup.cwd = dir.path().string();
  setup.stderr_on_terminal = true;
  const std::vector<std::string> args = {"graph", "--corpus-prefix", "c_", "--file-count", "5", "--vocabulary", "v.txt", "--graph", "g.txt",
          "--jobs", "2"};
  RunningTool tool(args, setup);
  // The first three files at least (the workers have read the vocabulary
  // file besides), and less than all.
  const std::regex line(R"(graph: read ([0-9.]+) kB of )" + gk::cli::human_bytes(total) + " ");
  double shown = 0;
  EXPECT_TRUE(eventually(
      [&] {
        std::smatch m;
        const std::string text = tool.terminal_text();
        if (!std::regex_search(text, m, line)) return false;
        shown = std::stod(m[1]) * 1000;
        return true;
      },
      std::chrono::seconds(10)))
      << tool.terminal_text();
  EXPECT_GE(shown, static_cast<double>(first_share / 100 * 100)) << tool.terminal_text();
  EXPECT_LT(shown, static_cast<double>(total)) << tool.terminal_text();
}

// A worker that waits (here at a FIFO, the second file) holds up no other
// file: the other worker takes every file left, one after another, instead
// of a share fixed in advance. The progress line shows them all read while
// the FIFO still waits; then the FIFO is fed and the job ends as usual.
TEST(GraphJobs, AWorkerThatWaitsLeavesEveryOtherFileToTheOthers) {
  TempDir dir;
  write_small_corpus(dir.path());
  wait_at_a_fifo(dir / "c_1.txt");
  std::uintmax_t others = 0;
  for (int m : {0, 2, 3, 4}) others += fs::file_size(dir / ("c_" + std::to_string(m) + ".txt"));
  ToolSetup setup;
  setup.cwd = dir.path().string();
  setup.stderr_on_terminal = true;
  RunningTool tool(with_jobs({"graph", "--corpus-prefix", "c_", "--file-count", "5", "--vocabulary", "v.txt",
                              "--graph", "g.txt"},
                             2),
                   setup);
  const pid_t waiting = the_worker_left(tool);
  ASSERT_GT(waiting, 0) << tool.terminal_text();
  const std::regex line(R"(graph: read ([0-9.]+) kB of )");
  double shown = 0;
  EXPECT_TRUE(eventually(
      [&] {
        const std::string text = tool.terminal_text();
        double last = -1;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
          last = std::stod((*it)[1]) * 1000;
        shown = last;
        return shown >= static_cast<double>(others / 100 * 100);
      },
      std::chrono::seconds(10)))
      << "read " << shown << " bytes of the " << others << " outside the FIFO: " << tool.terminal_text();
  feed_the_fifo(dir / "c_1.txt", waiting);
  auto run = tool.wait();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(read_file(dir / "g.txt").find(",<START>,"), std::string::npos);
}

}  // namespace
