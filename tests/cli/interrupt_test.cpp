// SIGINT and SIGTERM sent to the running tool while a job works: against a
// stalled server (one that accepts and never answers), writing a corpus
// into a FIFO nobody reads, reading a corpus FIFO nobody writes. One line
// names what is incomplete, the status is 130 or 143, and nothing complete
// before is gone.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "run_tool.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using gk::testing::eventually;
using gk::testing::kToolDb;
using gk::testing::read_file;
using gk::testing::RunningTool;
using gk::testing::TempDir;
using gk::testing::ToolSetup;
using gk::testing::write_file;

// The system call the tool's main thread is blocked in, or -1.
long blocked_in(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return in >> number ? number : -1;
}

std::vector<std::string> sorted_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Interrupts, AJobWaitingForAStalledServerSaysItWaitsAndStopsWithOneLine) {
  gk::testing::SilentListener server;  // accepts, never answers
  TempDir dir;
  write_file(dir / "stop.txt", "the,");
  write_file(dir / "c_0.txt", "an,earlier,corpus,");
  write_file(dir / "s_bow.txt", "test,an,earlier,sample,");
  struct Case {
    std::string command, prefix;
    int signal, status;
    std::string signal_name;
  };
  for (const Case& c : std::vector<Case>{{"extract", "c_", SIGINT, 130, "SIGINT"},
                                         {"extract-single", "s_", SIGTERM, 143, "SIGTERM"}}) {
    ToolSetup setup;
    setup.cwd = dir.path().string();
    setup.stderr_on_terminal = true;  // for the progress line
    RunningTool tool({c.command, "--db", kToolDb, "--collection", "c", "--uri", server.uri(), "--stop-words",
                      "stop.txt", "--corpus-prefix", c.prefix, "--timeout", "60"},
                     setup);
    // The progress line counts the seconds without a batch.
    const std::string waiting = c.command + ": waiting for the server: 1 s";
    ASSERT_TRUE(eventually([&] { return tool.terminal_text().find(waiting) != std::string::npos; }))
        << tool.terminal_text();
    tool.signal(c.signal);
    auto done = tool.wait();
    EXPECT_EQ(done.status, c.status) << done.err;
    // The terminal ends lines with CR LF; the line first erases the progress line.
    EXPECT_TRUE(done.err.ends_with("\r\x1b[Kgraph-korvish " + c.command + ": interrupted (" + c.signal_name +
                                   "): the server had sent no batch yet: no corpus file was touched\r\n"))
        << done.err;
  }
  EXPECT_EQ(read_file(dir / "c_0.txt"), "an,earlier,corpus,");
  EXPECT_EQ(read_file(dir / "s_bow.txt"), "test,an,earlier,sample,");
}

// The driver keeps statistics for outside monitors in /dev/shm/mongoc-<pid>
// while it is loaded and removes the file at a clean exit. An interrupt is
// none: the tool removes it, or a later process of that pid warns at its start.
TEST(Interrupts, AnInterruptedJobLeavesNoDriverStatisticsBehind) {
  gk::testing::SilentListener server;
  TempDir dir;
  write_file(dir / "stop.txt", "the,");
  for (auto [signal, status] : {std::pair{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}}) {
    SCOPED_TRACE(status);
    ToolSetup setup;
    setup.cwd = dir.path().string();
    setup.driver_statistics = true;
    RunningTool tool({"extract", "--db", kToolDb, "--collection", "c", "--uri", server.uri(), "--stop-words",
                      "stop.txt", "--corpus-prefix", "c_", "--timeout", "60"},
                     setup);
    const fs::path statistics = "/dev/shm/mongoc-" + std::to_string(tool.pid());
    // A second thread: the interrupt watcher runs, so the signal is the tool's to handle.
    ASSERT_TRUE(eventually([&] { return tool.threads() >= 2 && fs::exists(statistics); }))
        << "no statistics file " << statistics << ", or no interrupt watcher";
    tool.signal(signal);
    auto done = tool.wait();
    EXPECT_EQ(done.status, status) << done.err;
    EXPECT_FALSE(fs::exists(statistics));
  }
}

TEST(Interrupts, AnExtractionHeldInItsCorpusNamesTheIncompleteFile) {
  const std::string uri = gk::testing::test_server_uri();
  const std::string coll = gk::testing::own_collection();
  // 100 KB of corpus: more than a pipe holds.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "word" + std::to_string(i % 500) + " ";
  std::vector<std::string> docs;
  for (int d = 1; d <= 10; ++d)
    docs.push_back(R"({"doc_ID": )" + std::to_string(d) +
                   R"(, "block_ID": 1, "content_type": "text", "graph_status": "false", "text": ")" + text + R"("})");
  ASSERT_EQ(gk::testing::insert_json(uri, kToolDb, coll, docs), "");
  TempDir dir;
  write_file(dir / "stop.txt", "the,");
  const std::string fifo = dir / "c_0.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  RunningTool tool({"extract", "--db", kToolDb, "--collection", coll, "--uri", uri, "--stop-words", "stop.txt",
                    "--corpus-prefix", "c_"},
                   [&] {
                     ToolSetup s;
                     s.cwd = dir.path().string();
                     return s;
                   }());
  // The job is held in a write once the pipe is full.
  ASSERT_TRUE(eventually([&] {
    int pending = 0;
    return ::ioctl(reader, FIONREAD, &pending) == 0 && pending >= 65536;
  }));
  tool.signal(SIGINT);
  auto done = tool.wait();
  ::close(reader);
  EXPECT_EQ(done.status, 130) << done.err;
  EXPECT_EQ(done.err, "graph-korvish extract: interrupted (SIGINT): corpus file c_0.txt is incomplete\n");
  EXPECT_EQ(done.out, "");  // no summary of a run that did not end
}

TEST(Interrupts, AGraphJobHeldOnItsInputLeavesTheEarlierGraphFile) {
  TempDir dir;
  write_file(dir / "v.txt", "x,y,");
  write_file(dir / "g.txt", "the earlier graph file\n");
  ASSERT_EQ(::mkfifo((dir / "c_0.txt").c_str(), 0600), 0);  // no writer: opening it waits
  ToolSetup setup;
  setup.cwd = dir.path().string();
  RunningTool tool({"graph", "--corpus-prefix", "c_", "--file-count", "1", "--vocabulary", "v.txt", "--graph",
                    "g.txt"},
                   setup);
  ASSERT_TRUE(eventually([&] { return blocked_in(tool.pid()) == SYS_openat; }));
  tool.signal(SIGTERM);
  auto done = tool.wait();
  EXPECT_EQ(done.status, 143) << done.err;
  EXPECT_EQ(done.err,
            "graph-korvish graph: interrupted (SIGTERM): the graph file g.txt was not written (the earlier "
            "g.txt is kept)\n");
  EXPECT_EQ(read_file(dir / "g.txt"), "the earlier graph file\n");
  EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"c_0.txt", "g.txt", "v.txt"}));
}

}  // namespace

namespace {

// Under a process limit (RLIMIT_NPROC 1: no thread can be made) the tool
// cannot start its interrupt watch nor, on a terminal, its progress line:
// it runs the job without them, with a note each, instead of aborting.
TEST(Threads, ALimitThatAllowsNoThreadLeavesTheJobRunningWithANote) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as nobody under the limit";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  write_file(dir / "v.txt", "x,y,");
  write_file(dir / "c_0.txt", "x,y,x,y,x,y,x,y,x,y,");
  ::chmod((dir / "v.txt").c_str(), 0644);
  ::chmod((dir / "c_0.txt").c_str(), 0644);
  ToolSetup setup;
  setup.cwd = dir.path().string();
  setup.process_limit = 1;
  setup.stderr_on_terminal = true;
#if defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer checks at exit from a thread of its own, which the limit
  // forbids as well.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setup.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
#endif
  auto tool = gk::testing::run_tool({"graph", "--corpus-prefix", "c_", "--file-count", "1", "--vocabulary",
                                     "v.txt", "--graph", "g.txt"},
                                    setup);
  EXPECT_EQ(tool.signal, 0);
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(tool.err,
            "graph-korvish graph: note: no thread for the interrupt watch (Resource temporarily unavailable): an "
            "interrupt ends the tool without its clean-up\r\n"
            "graph-korvish: note: no progress display (Resource temporarily unavailable): no thread for it\r\n");
  EXPECT_EQ(tool.out, "g.txt written: 2 lines, 2 vocabulary words, 1 corpus file\n");
  EXPECT_EQ(read_file(dir / "g.txt"), "x,<START>,y,16,<END>\ny,<START>,x,16,<END>\n");
}

}  // namespace
