/*
 * Prepares comma-terminated word lists for the jobs that read them, and reads such lists for the
 * tool itself. A ListFile reads the user's file at construction and either leaves that path for
 * the job or puts a private copy in its place, when the input can be read only once or must be
 * converted from lines. A list that is not converted is checked for its form, and a departure from
 * it gives a warning, not a failure. Code that reads the list afterwards has to go through path()
 * to reach the copy, while shown() serves messages.
 */
#include "jobs/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "common/message.h"
#include "common/unique_fd.h"
#include "frame/progress.h"
#include "text/item_reader.h"
#include "text/stop_words.h"

namespace gk::cli {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Lists the jobs read are small (2,000 stop words; vocabulary words up to
// 4 MiB in all): a list is read whole for its check.
constexpr std::size_t kLargestChecked = 64u << 20;

// The content of fd up to limit bytes (*longer set when there is more), or
// nullopt on a read error.
std::optional<std::string> read_all(int fd, std::size_t limit, bool* longer) {
  std::string text;
  *longer = false;
  // A chunk that would pass the limit is dropped whole and ends the reading, so the text can be
  // shorter than limit when *longer is set. The assignment inside the return sets the flag and
  // yields false.
  const bool read = read_chunks(fd, [&](const char* data, std::size_t size) {
    if (text.size() + size > limit) return !(*longer = true);
    text.append(data, size);
    return true;
  });
  if (!read) return std::nullopt;
  return text;
}

// Counts a CR too, so that the trimming in lines_as_list also takes off CRLF line ends.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// A blank inside a line (a CR is a form of its own).
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string list_form_problems(std::string_view text) {
  const bool bom = text.starts_with(kBom);
  const bool comma = text.find(',') != std::string_view::npos;
  const bool cr = text.find('\r') != std::string_view::npos;
  bool lines = false, broken_items = false;
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    lines = true;
    // A line break followed by more of an item: the break is part of it.
    std::size_t next = i + 1;
    while (next < text.size() && (text[next] == '\n' || text[next] == '\r')) ++next;
    // A break with nothing after it does no harm: "the,of\n" passes, while in "the,\nof," the
    // second item would be "\nof".
    if (next < text.size() && text[next] != ',') broken_items = true;
  }
  std::string problems;
  auto add = [&](const char* what) { problems += (problems.empty() ? "" : ", ") + std::string(what); };
  // Without a comma, breaks between items are what the one-item-a-line form consists of, so only
  // the first of the two problems is named.
  if (lines && !comma) add("one item a line and no comma");
  else if (broken_items) add("line breaks inside its items");
  if (cr) add("CR line ends");
  if (bom) add("a UTF-8 byte-order mark");
  return problems;
}

// Turns "the,\r\n\n of" into "the,of,": each item gets its own comma, the last one included,
// whatever its line ended with. The byte-order mark goes first, or it would stay part of the first
// item.
std::string lines_as_list(std::string_view text, std::size_t* bad_line) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  std::string list;
  std::size_t number = 0;
  while (!text.empty()) {
    // Empty lines are counted as well, so *bad_line is the line an editor shows. Counting from 1
    // leaves 0 to mean that no line was bad.
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    // One comma comes off, not a run of them: "a,," leaves "a,", which is then refused as a comma
    // inside the line.
    if (!line.empty() && line.back() == ',') line.remove_suffix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    // An empty item would end the list for a reader that does not pass over empty items, so an
    // empty line adds nothing.
    if (line.empty()) continue;
    if (line.find(',') != std::string_view::npos) {
      *bad_line = number;
      return "";
    }
    list.append(line).push_back(',');
  }
  *bad_line = 0;
  return list;
}

ListFile::ListFile(std::string_view command, const std::string& path, std::string_view what, bool as_lines)
    : shown_(path) {
  refuse_character_device(path);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return;  // the job says why
  // What is read here from a pipe is gone for the job, which is why such a list must be copied.
  const bool once = !S_ISREG(st.st_mode);
  bool longer = false;
  std::optional<std::string> text = read_all(fd.get(), kLargestChecked, &longer);
  if (!text) {
    // The job cannot repeat the read of a pipe, and a conversion needs the text itself, so here
    // the error cannot be left to the job.
    if (once || as_lines) throw Failure(system_error_text(path));
    return;  // the job reads it again and says why
  }
  // A pipe is copied for the job, a list converted: neither past what a
  // job reads of a list. A longer regular file is checked by its start.
  if (longer && (once || as_lines))
    throw Failure(msg::shown_path(path) + ": more than " + std::to_string(kLargestChecked >> 20) +
                  " MiB, longer than any list a job reads: read no further");
  if (as_lines) {
    std::size_t bad_line = 0;
    std::string list = lines_as_list(*text, &bad_line);
    if (bad_line)
      throw Failure(path + ":" + std::to_string(bad_line) +
                    ": a comma inside a line (--lists-as-lines takes one item a line)");
    copy_.emplace();
    copy_->write(list);
    return;
  }
  // The copy holds the bytes unchanged; the form check below still applies to them.
  if (once) {
    copy_.emplace();
    copy_->write(*text);
  }
  std::string problems = list_form_problems(*text);
  if (!problems.empty())
    tell(command, "warning: " + std::string(what) + " " + path + " has " + problems +
                      ": the job expects comma-terminated items with no line break (the,of,and,) and "
                      "keeps anything else in its items; --lists-as-lines reads one item a line");
}

void for_each_list_item(const std::string& path,
                        const std::function<bool(std::string_view text, bool truncated)>& item,
                        bool empty_items_skipped) {
  refuse_character_device(path);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Failure(system_error_text(path));
  static constexpr std::size_t kBuffer = 1 << 20;
  auto buffer = std::make_unique<char[]>(kBuffer);
  text::ItemReader reader(fd.get(), {buffer.get(), kBuffer},
                          empty_items_skipped ? text::ItemReader::EmptyItem::skipped
                                              : text::ItemReader::EmptyItem::ends_list);
  text::ItemReader::Item next;
  while (reader.next(next))
    if (!item(next.text, next.truncated)) return;
  // next() gives false at the list's end and on a read error alike, and this call tells them
  // apart. A stop asked for by item returns before it.
  if (reader.read_failed()) throw Failure(system_error_text(path));
}

void warn_unmatched_stop_words(std::string_view command, const ListFile& list) {
  struct Kind {
    std::int64_t count = 0;
    std::string first;
    void add(std::string_view item) {
      if (count++ == 0) first = item;
    }
  } blanks, capitals;
  std::int64_t held = 0, past = 0;
  try {
    // Reads path(), not shown(): a pipe the user named has already been emptied into the copy.
    for_each_list_item(
        list.path(),
        [&](std::string_view item, bool truncated) {
          if (!text::stored_as_stop_word(item, truncated)) return true;
          // Items past the last slot are counted but not examined, and the reading goes on so that
          // the warning can give their full number.
          if (held == text::kStopSlots) return ++past, true;
          ++held;
          // front() and back() need a non-empty item, which passing over empty items ensures. An
          // item such as " The" counts under both kinds.
          if (is_blank(item.front()) || is_blank(item.back())) blanks.add(item);
          if (std::any_of(item.begin(), item.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) capitals.add(item);
          return true;
        },
        true);
  } catch (const Failure&) {
    return;  // the job says why it cannot read the list
  }
  const std::string list_name = "warning: stop-word list " + msg::shown_path(list.shown()) + ": ";
  auto items = [](std::int64_t n) { return group_digits(n) + (n == 1 ? " item" : " items"); };
  if (blanks.count)
    tell(command, list_name + items(blanks.count) + " begin or end with a blank (\"" + msg::one_line(blanks.first) +
                      "\"): tokens have none, so they never match");
  if (capitals.count)
    tell(command, list_name + items(capitals.count) + " hold capital letters (\"" +
                      msg::one_line(capitals.first) + "\"): tokens are lower case, so they never match");
  if (past)
    tell(command, list_name + items(past) + " past the first " + group_digits(text::kStopSlots) +
                      ", which are all the job holds: they are dropped");
}

std::vector<std::string> read_word_list(const std::string& path, std::size_t n) {
  std::vector<std::string> words;
  // The callback adds a word before it compares sizes, so without this return n = 0 would still
  // give one word.
  if (n == 0) return words;
  for_each_list_item(path, [&](std::string_view text, bool) {
    words.emplace_back(text);
    return words.size() < n;
  });
  return words;
}

}  // namespace gk::cli
