#pragma once
// The one maker of the library's message lines. Every line a job prints goes
// through here, so that every line is one line (control bytes escaped), a
// path too long to read is cut, and the host can ask for the last job's
// failure (graph_korvish_last_error) in the very words that were printed.
//
// The forms and note() are shared with the library's hosts (gk_support);
// what records a failure (fail and its kin, the last error) is the
// library's alone (last_error.cpp): a host reads it through
// graph_korvish_last_error().

#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace gk::msg {

enum class Stream { out, err };

// Paths longer than this are shown as their first kShownPathBytes bytes and
// "...": a line stays readable, and the start names the place.
inline constexpr std::size_t kShownPathBytes = 512;

// Text from outside (a name, a driver's reason) made fit for one line: every
// control byte is written as \n, \r, \t or \xNN; all else unchanged.
std::string one_line(std::string_view text);
// A path for a line: one_line, cut after kShownPathBytes bytes with "...".
std::string shown_path(std::string_view path);
// "path: reason" for errno err, the form every file failure takes.
std::string file_error(std::string_view path, int err);
// strerror(err), never null.
std::string reason(int err);

// Clears the last error; every exported job starts with one (see JobScope).
void clear_last_error();
// The failure lines of the job that ran last, joined by '\n'; empty after a
// job that succeeded. Valid until the next job.
const char* last_error();

// Prints line and a line break on the stream, and records it as (a line of)
// the job's failure. line is printed as given: callers build it from fixed
// words and the helpers above.
void fail(Stream stream, std::string_view line);
// Prints line without recording it: a note about one item that the job
// left alone and went past, not a failure of the job.
void note(Stream stream, std::string_view line);

// fail(Stream::err, "<job>: <text>"): the form of a job's own failure lines.
void fail_job(std::string_view job, std::string_view text);
// As fail_job, with no allocation: memory may
// have run out.
void fail_without_memory(const char* job, const char* text) noexcept;

// Marks the extent of one exported job: the last error is cleared when it
// begins. Jobs nest (a tool job calling another) only in tests.
class JobScope {
 public:
  JobScope() { clear_last_error(); }
};

// Runs body() for the exported job named job; an exception that would leave
// the library becomes one line "<job>: out of memory" (or the exception's
// text) and the job's failure result instead.
template <class Body>
auto guarded(const char* job, decltype(std::declval<Body>()()) failure, Body&& body) noexcept
    -> decltype(body()) {
  try {
    JobScope scope;
    return body();
  } catch (const std::bad_alloc&) {
    fail_without_memory(job, "out of memory");
  } catch (const std::exception& e) {
    fail_without_memory(job, e.what());
  } catch (...) {
    fail_without_memory(job, "unexpected failure");
  }
  return failure;
}

// One line "<job>: <what> is NULL" for a refused null argument.
void null_argument(const char* job, const char* what);

}  // namespace gk::msg
