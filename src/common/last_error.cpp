// The last error: the one slot of the process that records a job's failure
// lines for graph_korvish_last_error(). It is part of the library alone, not
// of what the hosts share (gk_support), so that a host that links the shared
// pieces too holds no second slot of its own.

#include <cstdio>
#include <string>

#include "common/message.h"

namespace gk::msg {
namespace {

// One error text per thread: a host that calls from several threads (one at
// a time) reads the failure of the call it made.
thread_local std::string last;
// Used instead of `last` when memory ran out: filled without allocating.
thread_local char last_fixed_text[256];
thread_local const char* last_fixed = nullptr;

void record(std::string_view line) noexcept {
  try {
    if (last_fixed) return;  // the first failure stands
    if (!last.empty()) last += '\n';
    last += line;
  } catch (...) {
    std::snprintf(last_fixed_text, sizeof last_fixed_text, "%.*s", static_cast<int>(line.size()),
                  line.data());
    last_fixed = last_fixed_text;
  }
}

}  // namespace

void clear_last_error() {
  last.clear();
  last_fixed = nullptr;
}

const char* last_error() { return last_fixed ? last_fixed : last.c_str(); }

void fail(Stream stream, std::string_view line) {
  note(stream, line);
  record(line);
}

void fail_without_memory(const char* job, const char* text) noexcept {
  std::fflush(stdout);
  std::fputs(job, stderr);
  std::fputs(": ", stderr);
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::snprintf(last_fixed_text, sizeof last_fixed_text, "%s: %s", job, text);
  last_fixed = last_fixed_text;
}

void fail_job(std::string_view job, std::string_view text) {
  std::string line(job);
  line += ": ";
  line += text;
  fail(Stream::err, line);
}

void null_argument(const char* job, const char* what) { fail_job(job, std::string(what) + " is NULL"); }

}  // namespace gk::msg
