/*
 * Follows a job's output by looking at its corpus files from outside: the constructor stamps the
 * files already there, so it has to run before the job starts, and later a differing size or
 * modification time marks a file as the job's. poll() then reads the bytes added since the last
 * call, and moves on once the next file has been written. Parsing state is kept between calls, as
 * a read can end inside an item.
 */
#include "jobs/corpus_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "common/unique_fd.h"
#include "frame/progress.h"
#include "jobs/corpus_files.h"

namespace gk::cli {

namespace {

bool stat_file(const std::string& path, std::int64_t& size, timespec& mtime) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  size = st.st_size;
  mtime = st.st_mtim;
  return true;
}

}  // namespace

CorpusWatch::CorpusWatch(NameOf name_of, std::int32_t first_number, bool append,
                         std::int32_t head_items)
    : name_of_(std::move(name_of)),
      first_(first_number),
      append_(append),
      head_items_(head_items),
      current_(first_number) {
  for (std::int32_t m = first_; m < INT32_MAX; ++m) {
    Stamp s{};
    if (!stat_file(name_of_(m), s.size, s.mtime)) break;
    before_.emplace(m, s);
  }
  // Items already in the file that an append continues are not this run's.
  if (append_) {
    // With 500 bytes already there, counting starts at byte 500; when the file is new, offset_
    // stays 0.
    if (auto it = before_.find(first_); it != before_.end()) offset_ = it->second.size;
  }
}

bool open_in_this_process(const std::string& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return false;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    struct stat st {};
    // Device and inode are compared, not names, so a descriptor opened through another path or a
    // link matches too.
    if (::stat(it->path().c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
      return true;
  }
  return false;
}

bool CorpusWatch::first_touched() const {
  // A file opened for appending keeps its old size and time until the first write; the search of
  // the open descriptors notices it before that.
  return written_by_job(first_) || open_in_this_process(name_of_(first_));
}

bool CorpusWatch::written_by_job(std::int32_t number) const {
  Stamp now{};
  if (!stat_file(name_of_(number), now.size, now.mtime)) return false;
  auto it = before_.find(number);
  if (it == before_.end()) return true;
  const Stamp& old = it->second;
  return now.size != old.size || now.mtime.tv_sec != old.mtime.tv_sec ||
         now.mtime.tv_nsec != old.mtime.tv_nsec;
}

void CorpusWatch::read_new_bytes() {
  UniqueFd fd(::open(name_of_(current_).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return;
  if (st.st_size < offset_) {  // emptied since the last look: count afresh
    counts_.tokens -= file_tokens_;
    file_tokens_ = 0;
    offset_ = 0;
    at_item_start_ = true;
  }
  static constexpr std::size_t kChunk = 1 << 20;
  auto buf = std::make_unique<char[]>(kChunk);
  while (offset_ < st.st_size) {
    ssize_t n = ::pread(fd.get(), buf.get(), kChunk, offset_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      // An item is judged by its first byte and counted at its comma: "<a>,cat,do" gives 1, and
      // "do" waits for the read that brings its comma.
      if (at_item_start_) {
        item_is_token_ = starts_token_item(c);
        at_item_start_ = false;
      }
      if (c == ',') {
        file_tokens_ += item_is_token_;
        counts_.tokens += item_is_token_;
        at_item_start_ = true;
      }
    }
    offset_ += n;
  }
}

std::int32_t CorpusWatch::last_written() const {
  std::int32_t last = first_;
  while (last < INT32_MAX && written_by_job(last + 1)) ++last;
  return last;
}

CorpusWatch::Counts CorpusWatch::poll() {
  if (!started_) {
    if (!first_touched()) return counts_;
    started_ = true;
    counts_.files = 1;
  }
  for (;;) {
    // The writer closes a file before it opens the next, so once the next
    // one is there this one is complete.
    bool next_started = current_ < INT32_MAX && written_by_job(current_ + 1);
    // Read only after asking for the next file: asked afterwards, bytes written between the read
    // and the question would be lost when offset_ goes back to 0.
    read_new_bytes();
    if (!next_started) break;
    ++current_;
    ++counts_.files;
    offset_ = 0;
    file_tokens_ = 0;
    at_item_start_ = true;
  }
  return counts_;
}

std::string CorpusWatch::status() {
  Counts c = poll();
  if (c.files == 0) {
    auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
    return "waiting for the server: " + std::to_string(waited.count()) + " s";
  }
  // With one head item a file, 12 items counted in 2 files are shown as 10; a first file still
  // empty would give 0 - 1, hence the floor of 0.
  std::int64_t tokens = std::max<std::int64_t>(0, c.tokens - std::int64_t{head_items_} * c.files);
  return std::to_string(c.files) + (c.files == 1 ? " corpus file, " : " corpus files, ") +
         group_digits(tokens) + " tokens";
}

}  // namespace gk::cli
