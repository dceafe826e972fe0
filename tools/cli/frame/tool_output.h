#pragma once
// Where the tool's own output goes: standard output, checked at every write
// (a full disk or a closed file must not pass for success), and whole files
// written through the library's one output policy ("-" is standard output).

#include <cstddef>
#include <string>
#include <string_view>

#include "frame/cli.h"
#include "common/output_policy.h"

namespace gk::cli {

// "-" stands for standard output wherever the tool takes an output path.
inline bool is_standard_output(std::string_view path) { return path == "-"; }
// How an output path is named in messages.
std::string output_name(std::string_view path);

// Standard output is a pipe whose reader has gone (`graph-korvish ... | head`):
// the tool ends quietly with 141, as SIGPIPE would end it, but after its
// clean-up (SIGPIPE itself is ignored so that the clean-up runs).
struct StandardOutputClosed : Failure {
  StandardOutputClosed() : Failure("standard output: the reader has gone") {}
};
inline constexpr int kClosedPipeStatus = 128 + 13;

// Writes text to standard output and flushes it; a Failure
// "standard output: <reason>" when the system refuses any of it.
void print_out(std::string_view text);
// A command's summary line: on standard output, or on standard error when
// the command's own output went to standard output.
void print_summary(std::string_view text, bool output_on_standard_output);
// Flushes standard output (also what the library printed into it); the
// same Failure when anything written there was lost.
void check_standard_output();

// Every byte of data to fd, through short writes and EINTR; false with
// errno set otherwise.
bool write_all(int fd, const void* data, std::size_t size);

// A whole output of the tool: standard output for "-", else a file written
// beside its path and put in place by commit() (an earlier file stays as it
// was until then; a device or FIFO is written into directly; links by the
// library's rule). Nothing is removed that the tool did not make.
class ToolOutput {
 public:
  // A Failure naming the output when it cannot be opened.
  explicit ToolOutput(const std::string& path);
  ToolOutput(const ToolOutput&) = delete;
  ToolOutput& operator=(const ToolOutput&) = delete;

  // A Failure naming the output when the system refuses a byte.
  void write(const void* data, std::size_t size);
  // Puts a file in place; a Failure when closing or renaming fails.
  void commit();
  const std::string& name() const { return name_; }

 private:
  bool standard_;
  std::string name_;
  output::ReplacedFile file_;
};

}  // namespace gk::cli
