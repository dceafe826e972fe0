#pragma once
// Reader of graph files (row,<START>,word,count,...,<END> lines), for the
// commands that show what the graph and context jobs wrote.

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocab.h"

namespace gk::cli {

struct GraphLine {
  std::string word;
  std::vector<WordCount> neighbours;  // in the order of the line
};

// Parses one line without its line feed; false when it is not in graph file
// form (the row word, <START>, word and count pairs, <END>).
bool parse_graph_line(std::string_view text, GraphLine& line);

class GraphFileReader {
 public:
  // A Failure naming the file when it cannot be opened.
  explicit GraphFileReader(const std::string& path);
  // The next line; false at the end of the file. A Failure "path:N: ..." for a
  // line not in graph file form or a read error.
  bool next(GraphLine& line);

 private:
  std::string path_;
  std::ifstream in_;
  std::string text_;
  std::size_t line_number_ = 0;
};

// The first line of the file whose row word is word.
std::optional<GraphLine> find_graph_line(const std::string& path, std::string_view word);

}  // namespace gk::cli
