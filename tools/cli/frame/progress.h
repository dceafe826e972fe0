#pragma once
// Progress display of long jobs. The library starts no thread and reports no
// progress, so the tool watches from outside: a thread of its own redraws one
// status line on standard error, computed from the process's I/O counters or
// from the files the job writes (jobs/corpus_watch.h).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace gk::cli {

// A display belongs on fd when it is a terminal and the user did not ask
// for quiet.
bool progress_wanted(int fd, bool quiet);

// Redraws one status line on fd until stopped. The status function runs on
// the watcher thread: it may look at files and process counters only, never
// call into the library, which is not reentrant. An empty status draws nothing.
class ProgressLine {
 public:
  struct Timing {
    std::chrono::milliseconds first{500};  // short jobs show nothing
    std::chrono::milliseconds every{250};
  };
  ProgressLine(int fd, bool enabled, std::function<std::string()> status)
      : ProgressLine(fd, enabled, std::move(status), Timing{}) {}
  ProgressLine(int fd, bool enabled, std::function<std::string()> status, Timing timing);
  ~ProgressLine() { stop(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Joins the watcher and erases the line, so that what the job or the tool
  // prints next starts on a clean line.
  void stop();

 private:
  void watch();
  void draw(const std::string& line);

  int fd_;
  std::function<std::string()> status_;
  Timing timing_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;
  std::thread thread_;
};

// Bytes a process (0: this one) has read through read() and its kin so far
// ("rchar" of /proc/<pid>/io; page-cache hits count too); nullopt where there
// is no such file.
std::optional<std::uint64_t> process_bytes_read(int pid = 0);

// "read 12.3 MB of 40.0 MB (31%)": what the process has read since this was
// made, against the total size of the job's input files. With bytes_read,
// what that says instead (worker processes of the job, say), from 0.
class ReadStatus {
 public:
  explicit ReadStatus(std::uint64_t total_bytes);
  ReadStatus(std::uint64_t total_bytes, std::function<std::optional<std::uint64_t>()> bytes_read);
  std::string operator()() const;

 private:
  std::uint64_t total_;
  std::function<std::optional<std::uint64_t>()> bytes_read_;
  std::optional<std::uint64_t> base_;
};

// 12345678 -> "12,345,678"; 40000000 bytes -> "40.0 MB".
std::string group_digits(std::int64_t value);
std::string human_bytes(std::uint64_t bytes);

}  // namespace gk::cli
