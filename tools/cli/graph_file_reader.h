#pragma once
// Reader of graph files (row,<START>,word,count,...,<END> lines), for the
// commands that show what the graph and context jobs wrote. It streams the
// file field by field: however long a line is, what it holds at a time is
// one field, so memory stays bounded by what the caller keeps.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "input_file.h"
#include "vocab.h"

namespace gk::cli {

// Longest word or count a graph file line may hold; a longer field is no
// graph file line (the jobs write words of at most a few dozen bytes).
inline constexpr std::size_t kMaxGraphField = 1 << 16;

class GraphFileReader {
 public:
  // A Failure naming the file when it cannot be opened. A pipe or FIFO is
  // read once into a private copy, so that the reader can come back.
  explicit GraphFileReader(const std::string& path);

  // Starts the next line and gives its row word; false at the end of the
  // file. A line must be finished (next_pair until false, or skip_pairs)
  // before the next one starts.
  bool next_row(std::string& word);
  // The next pair of the current line; false after its <END>.
  bool next_pair(std::string& word, std::int64_t& count);
  // Reads past the rest of the current line, checking its form.
  void skip_pairs();

  // Where the pairs of the current line start, to come back to them.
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
  // The next field into field_; a Failure when it is longer than
  // kMaxGraphField or the file cannot be read.
  End field();
  [[noreturn]] void not_a_line() const;
  bool fill();

  InputFile input_;
  std::string shown_;
  UniqueFd fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t offset_ = 0;  // file offset of buffer_[begin_]
  std::string field_;
  std::size_t line_number_ = 0;
  bool in_line_ = false;
  Mark pairs_start_;
};

struct GraphLine {
  std::string word;
  std::vector<WordCount> neighbours;  // in the order of the line
};

// The first line of the file whose row word is word, with at most
// max_neighbours of its pairs (the first ones).
std::optional<GraphLine> find_graph_line(const std::string& path, std::string_view word,
                                         std::size_t max_neighbours = SIZE_MAX);

// The listed neighbours of word as a table (rank, word, count), at most top
// rows, each line passed to emit without its line feed; nothing when the
// file has no line for word. Two passes over the line (widths, then rows),
// so a line of any length costs no more memory than one of its pairs.
// Returns false when there is no line for word; rows gets the number shown.
bool neighbours_table(const std::string& path, std::string_view word, std::size_t top,
                      const std::function<void(std::string_view line)>& emit, std::size_t* rows);

}  // namespace gk::cli
