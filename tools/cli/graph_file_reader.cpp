/*
 * Reads a graph file as a stream, one line of comma-separated fields at a time, such as
 * "a,<START>,b,3,<END>". fill() loads the buffer, field() cuts the next field out of it, and
 * next_row() and next_pair() check the fields against the line's form. next_row() comes first,
 * then next_pair() until it returns false; in_line_ records which of the two is due. The functions
 * at the end look up one word's line and list its neighbours.
 */
#include "graph_file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>

#include "cli.h"

namespace gk::cli {

namespace {
constexpr std::size_t kBuffer = 1 << 16;
constexpr std::string_view kStart = "<START>", kEnd = "<END>";
}  // namespace

GraphFileReader::GraphFileReader(const std::string& path)
    : input_(path), shown_(path), buffer_(std::make_unique<char[]>(kBuffer)) {
  fd_.reset(::open(input_.path().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_) throw Failure(system_error_text(path));
}

void GraphFileReader::not_a_line() const {
  throw Failure(shown_ + ":" + std::to_string(line_number_) + ": not a graph file line");
}

bool GraphFileReader::fill() {
  // offset_ is the file position of the buffer's first byte, so offset_ + begin_ is that of the
  // next unread byte; pairs_start_ relies on this.
  offset_ += end_;
  begin_ = end_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer_.get(), kBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(system_error_text(shown_));
    end_ = static_cast<std::size_t>(n);
    return n > 0;
  }
}

GraphFileReader::End GraphFileReader::field() {
  field_.clear();
  for (;;) {
    // At the end of the file, field_ keeps what was read, so a last line without a line feed still
    // yields its <END>.
    if (begin_ == end_ && !fill()) return End::file;
    const char* start = buffer_.get() + begin_;
    const char* stop = start;
    const char* const last = buffer_.get() + end_;
    while (stop != last && *stop != ',' && *stop != '\n') ++stop;
    const auto take = static_cast<std::size_t>(stop - start);
    // Checked before appending, so input without separators cannot grow field_ past the limit.
    if (field_.size() + take > kMaxGraphField) not_a_line();
    field_.append(start, take);
    if (stop == last) {
      // The field goes on in the next buffer: its first part is already in field_, and the loop
      // appends the rest.
      begin_ = end_;
      continue;
    }
    begin_ += take + 1;
    return *stop == '\n' ? End::line : End::comma;
  }
}

bool GraphFileReader::next_row(std::string& word) {
  // The caller may have left pairs unread; they are parsed, not jumped over, so a malformed one
  // still fails.
  if (in_line_) skip_pairs();
  // The file may end only here, between lines; inside a line it fails the checks below.
  if (begin_ == end_ && !fill()) return false;
  ++line_number_;
  in_line_ = true;
  if (field() != End::comma || field_.empty()) not_a_line();
  word = field_;
  if (field() != End::comma || field_ != kStart) not_a_line();
  pairs_start_ = {offset_ + begin_, line_number_};
  return true;
}

bool GraphFileReader::next_pair(std::string& word, std::int64_t& count) {
  if (!in_line_) return false;
  End end = field();
  // Only a field that closes the line can be the end mark: "<END>" followed by a comma is read as
  // a word with a count.
  if (end != End::comma) {
    // <END> closes the line: then a line feed, or the end of the file.
    if (field_ != kEnd) not_a_line();
    in_line_ = false;
    return false;
  }
  if (field_.empty()) not_a_line();
  word = field_;
  if (field() != End::comma) not_a_line();
  auto [ptr, ec] = std::from_chars(field_.data(), field_.data() + field_.size(), count);
  // The whole field must be one number that fits: "3x", "+3" and an overflowing count are refused.
  if (field_.empty() || ec != std::errc() || ptr != field_.data() + field_.size()) not_a_line();
  return true;
}

void GraphFileReader::skip_pairs() {
  std::string word;
  std::int64_t count;
  while (next_pair(word, count)) {
  }
}

void GraphFileReader::rewind(const Mark& mark) {
  if (::lseek(fd_.get(), static_cast<off_t>(mark.offset), SEEK_SET) < 0)
    throw Failure(system_error_text(shown_));
  offset_ = mark.offset;
  // The buffer holds bytes from the old position; emptying it makes the next field() read from the
  // mark.
  begin_ = end_ = 0;
  line_number_ = mark.line;
  in_line_ = true;
  pairs_start_ = mark;
}

void GraphFileReader::restart() {
  rewind({});
  // rewind() sets in_line_ for a position among pairs; left set, next_row() would parse the first
  // line's head as pairs.
  in_line_ = false;
}

std::optional<GraphLine> find_graph_line(const std::string& path, std::string_view word,
                                         std::size_t max_neighbours) {
  GraphFileReader reader(path);
  GraphLine line;
  while (reader.next_row(line.word)) {
    if (line.word != word) continue;
    WordCount pair;
    // The limit is tested first, so no pair beyond it is read or checked.
    while (line.neighbours.size() < max_neighbours && reader.next_pair(pair.word, pair.count))
      line.neighbours.push_back(pair);
    return line;
  }
  return std::nullopt;
}

bool neighbours_table(const std::string& path, std::string_view word, std::size_t top,
                      const std::function<void(std::string_view)>& emit, std::size_t* rows) {
  GraphFileReader reader(path);
  std::string row_word;
  bool found = false;
  while (!found && reader.next_row(row_word)) found = row_word == word;
  *rows = 0;
  if (!found) return false;

  // Two passes over the same pairs: the first finds the column widths, the second emits the rows,
  // so just one pair is held at a time.
  const GraphFileReader::Mark start = reader.pairs_start();
  // The widths start at the lengths of the headings "word" and "count", and are counted in bytes.
  std::size_t n = 0, word_width = 4, count_width = 5;
  WordCount pair;
  while (n < top && reader.next_pair(pair.word, pair.count)) {
    ++n;
    word_width = std::max(word_width, pair.word.size());
    count_width = std::max(count_width, std::to_string(pair.count).size());
  }
  *rows = n;
  // The word has a line but no row to show: true, with nothing emitted, not even the headings.
  if (n == 0) return true;
  const std::size_t rank_width = std::max<std::size_t>(4, std::to_string(n).size());
  auto row = [&](const std::string& rank, const std::string& w, const std::string& count) {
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
