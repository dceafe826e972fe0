/*
 * Redraws a status line in place while a job runs, and builds the text for it. The constructor
 * starts a thread that waits in watch(), calls the status function and hands its text to draw();
 * stop() sets stopping_ under the mutex, wakes the thread and joins it. ReadStatus can serve as
 * the status function, turning a byte counter into an amount and a percentage.
 */
#include "frame/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "frame/cli.h"


namespace gk::cli {

bool progress_wanted(int fd, bool quiet) { return !quiet && ::isatty(fd) == 1; }

ProgressLine::ProgressLine(int fd, bool enabled, std::function<std::string()> status, Timing timing)
    : fd_(fd), status_(std::move(status)), timing_(timing) {
  if (!enabled) return;
  try {
    thread_ = std::thread([this] { watch(); });
  } catch (const std::system_error& e) {
    // No thread to be had (a process or memory limit): the job runs without
    // the display.
    const std::string note = std::string(kToolName) + ": note: no progress display (" + e.code().message() +
                             "): no thread for it\n";
    [[maybe_unused]] auto n = ::write(fd_, note.data(), note.size());
  }
}

void ProgressLine::watch() {
  std::unique_lock lock(mutex_);
  auto wait = timing_.first;
  while (!wake_.wait_for(lock, wait, [this] { return stopping_; })) {
    // Released while status_ runs, so that stop() can set stopping_ meanwhile; its join still
    // waits for the call to return.
    lock.unlock();
    std::string line = status_();
    lock.lock();
    // A status asked for is drawn even when a stop came meanwhile: the
    // erase below follows at once, and what was shown does not depend on
    // which thread got there first.
    if (!line.empty()) draw(line);
    wait = timing_.every;
  }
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
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width = ws.ws_col - 1u;
  // The erase sequence clears what a longer earlier line left on the right. On 80 columns, 79
  // bytes are kept.
  std::string out = "\r" + (width && line.size() > width ? line.substr(0, width) : line) + "\x1b[K";
  [[maybe_unused]] auto n = ::write(fd_, out.data(), out.size());
  drawn_ = true;
}

void ProgressLine::stop() {
  // Not joinable when the display was disabled, got no thread or was stopped before, so the
  // destructor may follow an explicit stop().
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::optional<std::uint64_t> process_bytes_read(int pid) {
  std::ifstream in(pid == 0 ? std::string("/proc/self/io") : "/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

// base_ is set by calling bytes_read_, which therefore has to stay declared before it.
ReadStatus::ReadStatus(std::uint64_t total_bytes)
    : total_(total_bytes), bytes_read_([] { return process_bytes_read(); }), base_(bytes_read_()) {}

ReadStatus::ReadStatus(std::uint64_t total_bytes, std::function<std::optional<std::uint64_t>()> bytes_read)
    : total_(total_bytes), bytes_read_(std::move(bytes_read)), base_(0) {}

std::string ReadStatus::operator()() const {
  auto now = bytes_read_();
  if (!base_ || !now) return {};
  // A job may read more than its inputs hold; the cap keeps the percentage within 100.
  std::uint64_t done = std::min(*now - *base_, total_);
  std::string line = "read " + human_bytes(done) + " of " + human_bytes(total_);
  if (total_) line += " (" + std::to_string(done * 100 / total_) + "%)";
  return line;
}

std::string group_digits(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits is left: in 1234567, before the 2 and the 5.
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
  // From 999.95 on, one decimal would round to 1000.0: 999950 bytes become 1.0 MB. Beyond TB the
  // number just grows.
  while (v >= 999.95 && unit + 1 < std::size(kUnits)) {
    v /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", v, kUnits[unit]);
  return text;
}

}  // namespace gk::cli
