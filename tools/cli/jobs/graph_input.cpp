/*
 * Opens graph files through the library's streaming reader and looks up the line of one word in
 * them. Both lookups pass over rows until the first whose word matches and look no further;
 * find_graph_line collects all its pairs in memory, while neighbours_table goes over them twice
 * and hands out finished text lines.
 */
#include "jobs/graph_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>

#include "common/unique_fd.h"
#include "frame/cli.h"
#include "frame/input_file.h"

namespace gk::cli {

InputFile graph_input(const std::string& path) { return InputFile(path, graph::kMaxGraphField); }

graph::GraphFileReader open_graph_file(const InputFile& input) {
  UniqueFd fd(::open(input.path().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Failure(system_error_text(input.shown()));
  return graph::GraphFileReader(std::move(fd), input.shown());
}

graph::GraphFileReader open_graph_file(const std::string& path) {
  // Once open, the private copy of a pipe lives as long as the reader's
  // descriptor does: the copy's own may go.
  return open_graph_file(graph_input(path));
}

std::optional<GraphLine> find_graph_line(const std::string& path, std::string_view word) {
  graph::GraphFileReader reader = open_graph_file(path);
  GraphLine line;
  while (reader.next_row(line.word)) {
    if (line.word != word) continue;
    WordCount pair;
    while (reader.next_pair(pair.word, pair.count))
      line.neighbours.push_back(pair);
    return line;
  }
  return std::nullopt;
}

bool neighbours_table(const std::string& path, std::string_view word, std::size_t top,
                      const std::function<void(std::string_view)>& emit, std::size_t* rows) {
  graph::GraphFileReader reader = open_graph_file(path);
  std::string row_word;
  bool found = false;
  while (!found && reader.next_row(row_word)) found = row_word == word;
  *rows = 0;
  if (!found) return false;

  const graph::GraphFileReader::Mark start = reader.pairs_start();
  // The starting widths are those of the headings "word" and "count", so short entries still line
  // up under them.
  std::size_t n = 0, word_width = 4, count_width = 5;
  WordCount pair;
  while (n < top && reader.next_pair(pair.word, pair.count)) {
    ++n;
    word_width = std::max(word_width, pair.word.size());
    count_width = std::max(count_width, std::to_string(pair.count).size());
  }
  *rows = n;
  // A line without pairs, or top 0, still counts as found: true with 0 rows, and not even the
  // heading is emitted.
  if (n == 0) return true;
  const std::size_t rank_width = std::max<std::size_t>(4, std::to_string(n).size());
  auto row = [&](const std::string& rank, const std::string& w, const std::string& count) {
    // With widths 4, 4 and 5, the row 1, cat, 12 gets three spaces before the 1, one after cat and
    // three before the 12, besides the two between columns.
    emit(std::string(rank_width - rank.size(), ' ') + rank + "  " + w +
         std::string(word_width - w.size(), ' ') + "  " +
         std::string(count_width - count.size(), ' ') + count);
  };
  row("rank", "word", "count");
  reader.rewind(start);
  for (std::size_t i = 0; i < n && reader.next_pair(pair.word, pair.count); ++i)
    row(std::to_string(i + 1), pair.word, std::to_string(pair.count));
  return true;
}

}  // namespace gk::cli
