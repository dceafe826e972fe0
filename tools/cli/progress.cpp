/*
 * Draws a status line from a second thread while a job runs, and works out its text without the
 * job's help. ProgressLine's thread calls the status function, draws the result and sleeps, until
 * stop() sets stopping_ under mutex_ and joins it. ReadStatus and CorpusWatch both measure against
 * a baseline taken in their constructors, so they must be built before the job starts. Each
 * CorpusWatch::poll() reads on from offset_ and moves from file to file; that state has no lock,
 * so only one thread may poll.
 */
#include "progress.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/unique_fd.h"
#include "corpus_files.h"

namespace gk::cli {

bool progress_wanted(int fd, bool quiet) { return !quiet && ::isatty(fd) == 1; }

ProgressLine::ProgressLine(int fd, bool enabled, std::function<std::string()> status, Timing timing)
    : fd_(fd), status_(std::move(status)), timing_(timing) {
  if (enabled) thread_ = std::thread([this] { watch(); });
}

void ProgressLine::watch() {
  std::unique_lock lock(mutex_);
  auto wait = timing_.first;
  // wait_for returns false on a timeout, which means another redraw, and true once stopping_ is
  // set. It tests stopping_ before it sleeps, so a stop that came while the lock was released is
  // not missed.
  while (!wake_.wait_for(lock, wait, [this] { return stopping_; })) {
    lock.unlock();
    std::string line = status_();
    lock.lock();
    // A status asked for is drawn even when a stop came meanwhile: the
    // erase below follows at once, and what was shown does not depend on
    // which thread got there first.
    if (!line.empty()) draw(line);
    wait = timing_.every;
  }
  // A job that ended before the first draw gets no escape sequence in its output.
  if (drawn_) {
    static constexpr char kErase[] = "\r\x1b[K";
    [[maybe_unused]] auto n = ::write(fd_, kErase, sizeof kErase - 1);
  }
}

void ProgressLine::draw(const std::string& line) {
  // Kept within the terminal's width: a wrapped line could not be redrawn
  // in place.
  std::size_t width = 0;
  winsize ws{};
  // One column stays free so that the cursor never wraps: 80 columns allow 79 bytes. A width of 0
  // means unknown, and the line is then not cut.
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width = ws.ws_col - 1u;
  std::string out = "\r" + (width && line.size() > width ? line.substr(0, width) : line) + "\x1b[K";
  [[maybe_unused]] auto n = ::write(fd_, out.data(), out.size());
  drawn_ = true;
}

void ProgressLine::stop() {
  // Not joinable when the display was disabled or is already stopped, so the destructor may follow
  // an explicit stop().
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::optional<std::uint64_t> process_bytes_read() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

ReadStatus::ReadStatus(std::uint64_t total_bytes) : total_(total_bytes), base_(process_bytes_read()) {}

std::string ReadStatus::operator()() const {
  auto now = process_bytes_read();
  if (!base_ || !now) return {};
  // The counter covers whatever the process reads, not just the input files, so it is capped to
  // keep the share within 100%.
  std::uint64_t done = std::min(*now - *base_, total_);
  std::string line = "read " + human_bytes(done) + " of " + human_bytes(total_);
  if (total_) line += " (" + std::to_string(done * 100 / total_) + "%)";
  return line;
}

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
  // Stamps the unbroken run of existing files and ends at the first number that cannot be
  // examined.
  for (std::int32_t m = first_; m < INT32_MAX; ++m) {
    Stamp s{};
    if (!stat_file(name_of_(m), s.size, s.mtime)) break;
    before_.emplace(m, s);
  }
  // Items already in the file that an append continues are not this run's.
  if (append_) {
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
    // Device and inode are compared, so another spelling of the path or a link to the file still
    // matches.
    if (::stat(it->path().c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
      return true;
  }
  return false;
}

bool CorpusWatch::first_touched() const {
  // Opening a file to append changes neither size nor time until something is written, so the open
  // descriptors are checked too.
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

// An item is judged by its first character and counted at its comma. Both flags outlive the call,
// so an item split between two chunks or two polls counts once, and an unfinished last item waits.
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
    // On an error or early end offset_ stays put, and the next poll resumes there.
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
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
    // Must come after the check for the next file: bytes written between a read and a later check
    // would be skipped when current_ moves on.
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
  // A file counts as soon as it is started, before its head items are read: 1 file, 1 head item
  // and 0 tokens would give -1.
  std::int64_t tokens = std::max<std::int64_t>(0, c.tokens - std::int64_t{head_items_} * c.files);
  return std::to_string(c.files) + (c.files == 1 ? " corpus file, " : " corpus files, ") +
         group_digits(tokens) + " tokens";
}

std::string group_digits(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: 12345 gets it at i = 2, giving
    // 12,345.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

std::string human_bytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  if (bytes < 1000) return std::to_string(bytes) + " B";
  double v = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // The limit is where one decimal would round up to 1000.0: 999950 bytes become 1.0 MB, not
  // 1000.0 kB.
  while (v >= 999.95 && unit + 1 < std::size(kUnits)) {
    v /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", v, kUnits[unit]);
  return text;
}

}  // namespace gk::cli
