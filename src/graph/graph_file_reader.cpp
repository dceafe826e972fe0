/*
 * Splits a buffered byte stream into fields ended by a comma, a line feed or the end of the file,
 * and checks the shape of each line on top of that. next_row and next_pair pull their fields
 * through field(), which calls fill() when the buffer is spent; a malformed line or a failed read
 * throws. in_line_ tells whether pairs are still to come, and a Mark taken after <START> lets
 * rewind resume there.
 */
#include "graph/graph_file_reader.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "common/message.h"

namespace gk::graph {
namespace {

constexpr std::size_t kBuffer = 1 << 16;
constexpr std::string_view kStart = "<START>", kEnd = "<END>";

bool is_count(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

GraphFileReader::GraphFileReader(UniqueFd fd, std::string shown)
    : fd_(std::move(fd)), shown_(std::move(shown)), buffer_(std::make_unique<char[]>(kBuffer)) {}

void GraphFileReader::not_a_line() const {
  throw GraphFileError(msg::shown_path(shown_) + ":" + std::to_string(line_number_) + ": not a graph file line");
}

bool GraphFileReader::fill() {
  // offset_ is the file position of buffer_[0], so the spent buffer's length is added before end_
  // is cleared; pairs_start_ relies on this.
  offset_ += end_;
  begin_ = end_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer_.get(), kBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw GraphFileError(msg::file_error(shown_, errno));
    end_ = static_cast<std::size_t>(n);
    return n > 0;
  }
}

GraphFileReader::End GraphFileReader::field() {
  field_.clear();
  for (;;) {
    if (begin_ == end_ && !fill()) return End::file;
    const char* start = buffer_.get() + begin_;
    const char* stop = start;
    const char* const last = buffer_.get() + end_;
    while (stop != last && *stop != ',' && *stop != '\n') ++stop;
    const auto take = static_cast<std::size_t>(stop - start);
    if (field_.size() + take > kMaxGraphField) not_a_line();
    field_.append(start, take);
    // No delimiter yet: the field goes on in the next buffer, and field_ keeps what came so far.
    if (stop == last) {
      begin_ = end_;
      continue;
    }
    begin_ += take + 1;
    return *stop == '\n' ? End::line : End::comma;
  }
}

bool GraphFileReader::next_row(std::string& word) {
  // A line left part way is read to its <END>, so a malformed pair in it still throws.
  if (in_line_) skip_pairs();
  if (begin_ == end_ && !fill()) return false;
  ++line_number_;
  in_line_ = true;
  if (field() != End::comma) not_a_line();
  word = field_;
  if (field() != End::comma || field_ != kStart) not_a_line();
  pairs_start_ = {offset_ + begin_, line_number_};
  return true;
}

bool GraphFileReader::next_pair(std::string& word, std::int64_t& count) {
  if (!in_line_) return false;
  const End end = field();
  if (end != End::comma) {
    // <END> closes the line: then a line feed, or the end of the file.
    if (field_ != kEnd) not_a_line();
    in_line_ = false;
    return false;
  }
  word = field_;
  if (field() != End::comma || !is_count(field_)) not_a_line();
  const auto [ptr, ec] = std::from_chars(field_.data(), field_.data() + field_.size(), count);
  // Digits alone can still overflow: 9223372036854775808 is one past the int64_t range and is
  // refused here.
  if (ec != std::errc() || ptr != field_.data() + field_.size()) not_a_line();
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
    throw GraphFileError(msg::file_error(shown_, errno));
  offset_ = mark.offset;
  begin_ = end_ = 0;
  line_number_ = mark.line;
  in_line_ = true;
  pairs_start_ = mark;
}

void GraphFileReader::restart() {
  rewind({});
  // rewind leaves in_line_ set, which would make next_row read the first line as leftover pairs.
  in_line_ = false;
}

}  // namespace gk::graph
