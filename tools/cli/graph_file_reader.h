#pragma once
// Graph files (row,<START>,word,count,...,<END> lines) for the commands that
// show what the graph and context jobs wrote, read with the library's one
// reader (graph/graph_file_reader.h), which streams them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "graph/graph_file_reader.h"
#include "input_file.h"
#include "vocab.h"

namespace gk::cli {

// The library's reader, on a graph file as the user names it: a pipe or
// FIFO is read once into a private copy, so that the reader can come back;
// a Failure naming the file when it cannot be opened.
struct GraphInput {
  explicit GraphInput(const std::string& path);
  InputFile input;
  UniqueFd fd;
};

class GraphFileReader : private GraphInput, public graph::GraphFileReader {
 public:
  explicit GraphFileReader(const std::string& path)
      : GraphInput(path), graph::GraphFileReader(std::move(GraphInput::fd), path) {}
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
