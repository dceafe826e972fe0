#include "graph_file_reader.h"

#include <cerrno>
#include <charconv>

#include "cli.h"
#include "common/unique_fd.h"

namespace gk::cli {

bool parse_graph_line(std::string_view text, GraphLine& line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    std::size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // word, <START>, pairs, <END>: the pairs fill an even number of fields.
  if (fields.size() < 3 || fields.size() % 2 == 0 || fields[0].empty() || fields[1] != "<START>" ||
      fields.back() != "<END>")
    return false;
  line.word.assign(fields[0]);
  line.neighbours.clear();
  for (std::size_t i = 2; i + 1 < fields.size(); i += 2) {
    std::string_view count = fields[i + 1];
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), value);
    if (fields[i].empty() || ec != std::errc() || end != count.data() + count.size()) return false;
    line.neighbours.push_back({std::string(fields[i]), value});
  }
  return true;
}

GraphFileReader::GraphFileReader(const std::string& path) : path_(path) {
  errno = 0;
  in_.open(path, std::ios::binary);
  if (!in_) throw Failure(system_error_text(path, errno ? errno : ENOENT));
}

bool GraphFileReader::next(GraphLine& line) {
  if (!std::getline(in_, text_)) {
    if (in_.bad()) throw Failure(system_error_text(path_, EIO));
    return false;
  }
  ++line_number_;
  if (!parse_graph_line(text_, line))
    throw Failure(path_ + ":" + std::to_string(line_number_) + ": not a graph file line");
  return true;
}

std::optional<GraphLine> find_graph_line(const std::string& path, std::string_view word) {
  GraphFileReader reader(path);
  GraphLine line;
  while (reader.next(line))
    if (line.word == word) return line;
  return std::nullopt;
}

}  // namespace gk::cli
