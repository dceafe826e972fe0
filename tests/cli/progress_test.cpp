/*
 * Exercises the progress line and the status texts behind it against real descriptors and files.
 * Drawn output goes into a pipe and is read back after the line has stopped, while an atomic
 * counter, raised by the status callback on another thread, tells the test how far the drawing has
 * come. The corpus tests play the job themselves: they write, append to or truncate numbered files
 * between polls, so the order of writes and polls is what each expects.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/progress.h"
#include "jobs/corpus_watch.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using gk::cli::CorpusWatch;
using gk::cli::ProgressLine;
using gk::testing::TempDir;
using gk::testing::write_file;

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    // O_NONBLOCK lets drain() end on an empty pipe although the write end is still open; a
    // blocking read would hang there. A constructor cannot use ASSERT_EQ, which returns from its
    // function.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  std::string drain() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }
};

constexpr ProgressLine::Timing kFast{0ms, 2ms};

// Waits until the watcher has asked for the status at least n times.
void wait_for_calls(const std::atomic<int>& calls, int n) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (calls < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Ends only this helper on failure; the calling test runs on.
  ASSERT_GE(calls, n);
}

TEST(ProgressLine, RedrawsOneLineAndErasesItWhenStopped) {
  Pipe pipe;
  std::atomic<int> calls = 0;
  {
    // The callback runs while this thread waits, so calls is atomic and declared outside the
    // scope, to outlive the line.
    ProgressLine line(pipe.fds[1], true, [&] { return "step " + std::to_string(++calls); }, kFast);
    wait_for_calls(calls, 3);
    line.stop();
  }
  std::string text = pipe.drain();
  // rfind with position 0 is a prefix test: more steps may be drawn before stop() takes effect, so
  // only the first three are fixed.
  EXPECT_EQ(text.rfind("\rstep 1\x1b[K\rstep 2\x1b[K\rstep 3\x1b[K", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("\r\x1b[K")) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(ProgressLine, DisabledOrEmptyStatusDrawsNothing) {
  Pipe pipe;
  std::atomic<int> calls = 0;
  {
    ProgressLine off(pipe.fds[1], false, [&] { return ++calls, std::string("x"); }, kFast);
    // Ten times the 2 ms of kFast, enough for a watcher to show itself by calling.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(calls, 0);  // no watcher at all
  {
    ProgressLine blank(pipe.fds[1], true, [&] { return ++calls, std::string(); }, kFast);
    wait_for_calls(calls, 3);
  }
  EXPECT_EQ(pipe.drain(), "");  // nothing drawn, so nothing to erase
}

TEST(ProgressLine, StopsAtOnceDuringTheFirstDelay) {
  Pipe pipe;
  auto start = std::chrono::steady_clock::now();
  {
    ProgressLine line(pipe.fds[1], true, [] { return std::string("x"); }, {10s, 10s});
  }
  // The destructor has to cut the 10 s wait short; sleeping it out would far exceed 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(pipe.drain(), "");
}

TEST(ProgressLine, WantedOnlyOnATerminalAndWithoutQuiet) {
  Pipe pipe;
  EXPECT_FALSE(gk::cli::progress_wanted(pipe.fds[1], false));
  // The pseudo-terminal stands in for a real one, so the test also works with output redirected;
  // O_NOCTTY keeps it from becoming the controlling terminal.
  int tty = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (tty < 0) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_TRUE(gk::cli::progress_wanted(tty, false));
  EXPECT_FALSE(gk::cli::progress_wanted(tty, true));
  ::close(tty);
}

TEST(ReadStatus, CountsWhatTheProcessReadsAgainstTheTotal) {
  if (!gk::cli::process_bytes_read()) GTEST_SKIP() << "no /proc/self/io";
  TempDir dir;
  write_file(dir / "big", std::string(1'000'000, 'x'));
  gk::cli::ReadStatus status(2'000'000);
  EXPECT_EQ(status().rfind("read ", 0), 0u);
  std::vector<char> buf(1'000'000);
  // One plain read() of the whole buffer, so that exactly 1,000,000 bytes, half of the total, are
  // added by this step.
  int fd = ::open((dir / "big").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::read(fd, buf.data(), buf.size()), 1'000'000);
  ::close(fd);
  EXPECT_EQ(status(), "read 1.0 MB of 2.0 MB (50%)");
}

TEST(Formatting, GroupsDigitsAndScalesBytes) {
  EXPECT_EQ(gk::cli::group_digits(0), "0");
  EXPECT_EQ(gk::cli::group_digits(999), "999");
  EXPECT_EQ(gk::cli::group_digits(1000), "1,000");
  EXPECT_EQ(gk::cli::group_digits(10'000'001), "10,000,001");
  EXPECT_EQ(gk::cli::group_digits(-1234567), "-1,234,567");
  EXPECT_EQ(gk::cli::human_bytes(999), "999 B");
  EXPECT_EQ(gk::cli::human_bytes(1000), "1.0 kB");
  // 999.96 kB would round to 1000.0 kB at one decimal, so the next unit is taken.
  EXPECT_EQ(gk::cli::human_bytes(999'960), "1.0 MB");
  EXPECT_EQ(gk::cli::human_bytes(40'000'000), "40.0 MB");
  EXPECT_EQ(gk::cli::human_bytes(3'210'000'000), "3.2 GB");
}

void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

struct Corpus {
  TempDir dir;
  std::string name(int m) const { return dir / ("c_" + std::to_string(m) + ".txt"); }
  CorpusWatch watch(int first, bool append) const {
    // The callback keeps this, so the Corpus must outlive the watch and stay where it is.
    return CorpusWatch([this](int m) { return name(m); }, first, append);
  }
};

void expect_counts(CorpusWatch& w, int files, std::int64_t tokens) {
  // Polls once, so both figures come from the same look.
  auto c = w.poll();
  EXPECT_EQ(c.files, files);
  EXPECT_EQ(c.tokens, tokens);
}

TEST(CorpusWatch, CountsFilesAndTokensAsTheyGrowLeavingOutMarkersAndOldFiles) {
  Corpus corpus;
  write_file(corpus.name(3), "old,old,");
  write_file(corpus.name(4), "stale,stale,stale,");
  CorpusWatch w = corpus.watch(3, false);
  expect_counts(w, 0, 0);  // the job has not emptied its first file yet

  // Both markers are left out and "ab," counts, which makes 1.
  write_file(corpus.name(3), "<doc_id=1>,[block_id=1],ab,c");
  expect_counts(w, 1, 1);  // "c" is not complete yet
  // "d," completes "cd", the second token; "[blo" stays pending.
  append(corpus.name(3), "d,[blo");
  expect_counts(w, 1, 2);
  append(corpus.name(3), "ck_id=2],x1,");  // a marker split between two looks
  expect_counts(w, 1, 3);
  EXPECT_EQ(w.status(), "1 corpus file, 3 tokens");

  expect_counts(w, 1, 3);  // file 4 is left from an earlier run
  write_file(corpus.name(4), "ef,");
  append(corpus.name(3), "zz,");  // written before the roll-over opened file 4
  write_file(corpus.name(5), "gh,ij,");
  // File 3 now has ab, cd, x1 and zz, file 4 has ef, file 5 has gh and ij: 4 + 1 + 2 = 7.
  expect_counts(w, 3, 7);
  EXPECT_EQ(w.status(), "3 corpus files, 7 tokens");
}

TEST(CorpusWatch, AppendModeWaitsForTheOpenAndLeavesOutTheItemsAlreadyThere) {
  Corpus corpus;
  write_file(corpus.name(0), "aa,bb,");
  CorpusWatch w = corpus.watch(0, true);
  expect_counts(w, 0, 0);
  EXPECT_EQ(w.status(), "waiting for the server: 0 s");
  EXPECT_FALSE(w.first_touched());
  // The job opens its file once the server has answered: an append
  // changes nothing in it until its first write.
  int fd = ::open(corpus.name(0).c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  // Nothing has been written yet, so only the open descriptor can give the job away.
  EXPECT_TRUE(w.first_touched());
  expect_counts(w, 1, 0);
  ::close(fd);
  append(corpus.name(0), "cc,<doc_id=9>,dd,");
  expect_counts(w, 1, 2);
  EXPECT_TRUE(w.first_touched());  // closed, but changed
}

TEST(CorpusWatch, AFileEmptiedAfterALookIsCountedAfresh) {
  Corpus corpus;
  CorpusWatch w = corpus.watch(0, false);
  EXPECT_EQ(w.status(), "waiting for the server: 0 s");
  write_file(corpus.name(0), "aa,bb,cc,");
  expect_counts(w, 1, 3);
  // Shrinks the file from 9 bytes to 3; the earlier three tokens must go, leaving 1 and not 4.
  write_file(corpus.name(0), "dd,");
  expect_counts(w, 1, 1);
}

}  // namespace
