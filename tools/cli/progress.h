#pragma once
// Progress display of long jobs. The library starts no thread and reports no
// progress, so the tool watches from outside: a thread of its own redraws one
// status line on standard error, computed from the process's I/O counters or
// from the files the job writes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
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

// Bytes this process has read through read() and its kin so far ("rchar" of
// /proc/self/io; page-cache hits count too); nullopt where there is no such file.
std::optional<std::uint64_t> process_bytes_read();

// "read 12.3 MB of 40.0 MB (31%)": what the process has read since this was
// made, against the total size of the job's input files.
class ReadStatus {
 public:
  explicit ReadStatus(std::uint64_t total_bytes);
  std::string operator()() const;

 private:
  std::uint64_t total_;
  std::optional<std::uint64_t> base_;
};

// Counts the corpus files that a job writes and the token items in them, as
// they grow: file number first, first + 1, ... Files left over from earlier
// runs count only once the job has rewritten them; in append mode the items
// already in the first file do not count, nor head_items items at the head of
// every file (the single-corpus job's "test," item). The jobs open no corpus
// file before the server has sent its first batch, so until the first file
// is open or changed the job is waiting for the server.
class CorpusWatch {
 public:
  using NameOf = std::function<std::string(std::int32_t number)>;
  struct Counts {
    std::int32_t files = 0;
    std::int64_t tokens = 0;
  };

  CorpusWatch(NameOf name_of, std::int32_t first_number, bool append, std::int32_t head_items = 0);
  Counts poll();
  // "2 corpus files, 10,000,123 tokens", or "waiting for the server: 12 s".
  std::string status();
  // The number of the last file the job has written so far (files are
  // written in turn from the first); the first number when it wrote none.
  // The const members read only what the constructor set, so another
  // thread may call them while one polls.
  std::int32_t last_written() const;
  // The job has opened or changed the first file (it is past waiting).
  bool first_touched() const;

 private:
  struct Stamp {
    std::int64_t size;
    timespec mtime;
  };
  bool written_by_job(std::int32_t number) const;
  void read_new_bytes();

  NameOf name_of_;
  std::int32_t first_;
  bool append_;
  std::int32_t head_items_;
  std::map<std::int32_t, Stamp> before_;  // files that existed at the start
  std::int32_t current_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool started_ = false;
  std::int64_t offset_ = 0;  // bytes of the current file already counted
  std::int64_t file_tokens_ = 0;
  bool at_item_start_ = true, item_is_token_ = false;
  Counts counts_;
};

// True when this process holds path open (the library's job, say).
bool open_in_this_process(const std::string& path);

// 12345678 -> "12,345,678"; 40000000 bytes -> "40.0 MB".
std::string group_digits(std::int64_t value);
std::string human_bytes(std::uint64_t bytes);

}  // namespace gk::cli
