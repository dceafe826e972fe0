#pragma once
// The comma-terminated lists the tool hands to a job (stop words,
// vocabulary) and reads itself. Those handed to a job are checked for the forms people have: one item a line, CRLF
// line ends, a UTF-8 byte-order mark. The jobs cut items at commas only, so
// such a list silently matches nothing; the tool says so in one warning
// line, or with --lists-as-lines converts a one-item-a-line file into a
// private comma list for the job.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/cli.h"
#include "frame/input_file.h"

namespace gk::cli {

inline constexpr Option kListsAsLinesOption{
    "lists-as-lines", "",
    "read the list files as one item a line (CR, a byte-order mark and a comma at a line's end dropped)"};

class ListFile {
 public:
  // what names the list in messages ("stop-word list", "vocabulary"). A
  // list that cannot be opened is passed on as it is: the job names it in
  // its own words. A Failure when a copy or conversion cannot be made, or
  // a line holds a comma inside it under as_lines.
  ListFile(std::string_view command, const std::string& path, std::string_view what, bool as_lines);

  // What the job opens: the user's path, or a private copy's (a list that
  // is no regular file is read once; a converted list).
  std::string path() const { return copy_ ? copy_->path() : shown_; }
  // The path the user gave, for messages.
  const std::string& shown() const { return shown_; }

 private:
  std::string shown_;
  std::optional<PrivateFile> copy_;
};

// How a list's text departs from comma-terminated items, for the warning:
// "one item a line, CRLF line ends", or "" when it does not.
std::string list_form_problems(std::string_view text);

// The items of a one-item-a-line text as a comma list ("a,b,"); a line
// holding a comma inside it gives its line number in *bad_line and "".
std::string lines_as_list(std::string_view text, std::size_t* bad_line);

// Calls item(text, truncated) for each item of a comma-terminated list file,
// read as the jobs read it (the library's item reader): up to its end or its
// first empty item, or until item returns false. Items of 1 MiB or more come
// cut, with truncated set. empty_items_skipped: an empty item is passed
// over instead of ending the list (as the stop-word loader reads). A Failure
// naming the file when it cannot be opened or read.
void for_each_list_item(const std::string& path,
                        const std::function<bool(std::string_view text, bool truncated)>& item,
                        bool empty_items_skipped = false);

// The stop words an extraction job can never match, or never holds, each
// kind in one warning line naming how many: items that begin or end with a
// blank, items with capital letters (clean tokens are neither), items past
// the 2,000 the job holds. Read as the job's loader reads the list; a list
// that cannot be read is left to the job to name.
void warn_unmatched_stop_words(std::string_view command, const ListFile& list);

// The first n items of a list file (all when it has fewer), as the graph jobs
// read a vocabulary.
std::vector<std::string> read_word_list(const std::string& path, std::size_t n);

}  // namespace gk::cli
