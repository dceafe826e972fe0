#pragma once
// The comma-terminated lists the tool hands to a job (stop words,
// vocabulary), checked for the forms people have: one item a line, CRLF
// line ends, a UTF-8 byte-order mark. The jobs cut items at commas only, so
// such a list silently matches nothing; the tool says so in one warning
// line, or with --lists-as-lines converts a one-item-a-line file into a
// private comma list for the job.

#include <optional>
#include <string>
#include <string_view>

#include "cli.h"
#include "input_file.h"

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

}  // namespace gk::cli
