/*
 * Writes the tool's results and turns refused writes into exceptions. Text goes through stdio and
 * is flushed at once, while ToolOutput writes straight to a descriptor with write_all(). A
 * ToolOutput on a file needs commit() after its last write().
 */
#include "frame/tool_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "frame/cli.h"
#include "common/message.h"

namespace gk::cli {

namespace {
constexpr const char* kStandardOutput = "standard output";

[[noreturn]] void standard_output_failed(int err) {
  // The closed pipe has its own type, derived from Failure, so a handler for it must come before
  // one for Failure.
  if (err == EPIPE) throw StandardOutputClosed();
  throw Failure(std::string(kStandardOutput) + ": " + msg::reason(err ? err : EIO));
}
}  // namespace

std::string output_name(std::string_view path) {
  return is_standard_output(path) ? kStandardOutput : msg::shown_path(path);
}

void print_out(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    standard_output_failed(errno);
}

void print_summary(std::string_view text, bool output_on_standard_output) {
  if (!output_on_standard_output) return print_out(text);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void check_standard_output() {
  // ferror() may report an older loss that left no errno; a 0 here becomes EIO instead of a stale
  // reason.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) standard_output_failed(errno);
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, but callers read it after false.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

ToolOutput::ToolOutput(const std::string& path)
    : standard_(is_standard_output(path)), name_(output_name(path)) {
  if (standard_) {
    // write() bypasses the stdio buffer, so text still held there would come out after it.
    check_standard_output();  // what was printed before comes first
    return;
  }
  if (!file_.open(path)) throw Failure(file_.error());
}

void ToolOutput::write(const void* data, std::size_t size) {
  int fd = standard_ ? STDOUT_FILENO : file_.fd();
  if (write_all(fd, data, size)) return;
  // Saved before discard(), which may change errno.
  const int err = errno;
  if (standard_) standard_output_failed(err);
  if (!standard_) file_.discard();
  throw Failure(name_ + ": " + msg::reason(err));
}

void ToolOutput::commit() {
  if (standard_) return;
  if (!file_.commit()) throw Failure(file_.error());
}

}  // namespace gk::cli
