#pragma once
// Graph files (row,<START>,word,count,...,<END> lines) as the commands that
// show what the graph and context jobs wrote take them: by the name the user
// gave, read with the library's one reader (graph/graph_file_reader.h),
// which streams them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/input_file.h"
#include "graph/graph_file_reader.h"

namespace gk::cli {

// A graph file as an input: a pipe or FIFO is read once into a private
// copy, so that readers can come back to it and more than one may read it
// (no further than a field the reader would refuse); a character device is
// refused.
InputFile graph_input(const std::string& path);

// The library's reader on a graph file; a Failure naming the file when it
// cannot be opened. The path's form makes its own input (read it once).
graph::GraphFileReader open_graph_file(const InputFile& input);
graph::GraphFileReader open_graph_file(const std::string& path);

struct WordCount {
  std::string word;
  std::int64_t count = 0;
  bool operator==(const WordCount&) const = default;
};

struct GraphLine {
  std::string word;
  std::vector<WordCount> neighbours;  // in the order of the line
};

// The first line of the file whose row word is word, with its pairs.
std::optional<GraphLine> find_graph_line(const std::string& path, std::string_view word);

// The listed neighbours of word as a table (rank, word, count), at most top
// rows, each line passed to emit without its line feed; nothing when the
// file has no line for word. Two passes over the line (widths, then rows),
// so a line of any length costs no more memory than one of its pairs.
// Returns false when there is no line for word; rows gets the number shown.
bool neighbours_table(const std::string& path, std::string_view word, std::size_t top,
                      const std::function<void(std::string_view line)>& emit, std::size_t* rows);

}  // namespace gk::cli
