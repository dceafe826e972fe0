#pragma once
// Reader of graph files (row,<START>,word,count,...,<END> lines), the one
// for every program that reads what the graph and context jobs wrote: the
// tool, the tests and the benchmarks. It streams the file field by field:
// however long a line is, what it holds at a time is one field, so memory
// stays bounded by what the caller keeps.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/unique_fd.h"
#include "graph/graph_file_field.h"

namespace gk::graph {

// "<path>:<line>: not a graph file line" (also for a field longer than
// kMaxGraphField), or "<path>: <reason>" for a read
// that failed.
struct GraphFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class GraphFileReader {
 public:
  // Reads fd, which it owns from now on; shown names the file in errors.
  GraphFileReader(UniqueFd fd, std::string shown);

  // Starts the next line and gives its row word (which may be empty: a
  // vocabulary entry the file did not fill); false at the end of the file.
  // A line must be finished (next_pair until false, or skip_pairs) before
  // the next one starts, or is passed over.
  bool next_row(std::string& word);
  // The next pair of the current line (a word, which may be empty like a
  // row word: a sample item that begins with a NUL byte, or a vocabulary
  // entry left unfilled where the matrix holds counts of an earlier job;
  // a count of decimal digits); false after its <END>.
  bool next_pair(std::string& word, std::int64_t& count);
  // Reads past the rest of the current line, checking its form.
  void skip_pairs();
  std::size_t line_number() const { return line_number_; }

  // Where the pairs of the current line start, to come back to them (files
  // that can seek).
  struct Mark {
    std::uint64_t offset = 0;
    std::size_t line = 0;
  };
  Mark pairs_start() const { return pairs_start_; }
  void rewind(const Mark& mark);
  // Back to the first line.
  void restart();

  const std::string& path() const { return shown_; }

 private:
  enum class End { comma, line, file };
  End field();
  [[noreturn]] void not_a_line() const;
  bool fill();

  UniqueFd fd_;
  std::string shown_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t offset_ = 0;  // file offset of buffer_[begin_]
  std::string field_;
  std::size_t line_number_ = 0;
  bool in_line_ = false;
  Mark pairs_start_;
};

}  // namespace gk::graph
