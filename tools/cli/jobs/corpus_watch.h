#pragma once
// What an extraction job has written so far, read from its corpus files
// alone while the job runs on the main thread: for the progress line, the
// line an interrupt prints and the summary after the job.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>

namespace gk::cli {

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

}  // namespace gk::cli
