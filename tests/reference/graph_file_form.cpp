/*
 * Writes a text to an anonymous in-memory file, parses it back row by row, sorts each row's pairs
 * and prints them again. Errors travel in the same returned string as results. The last byte alone
 * tells them apart: a printed row ends in a line feed, an error text must not.
 */
#include "reference/graph_file_form.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "graph/graph_file_reader.h"

namespace gk::reference {
namespace {

std::string malformed(std::string_view why) { return "malformed graph file: " + std::string(why); }

// The text as a file, for the library's one graph file reader.
UniqueFd as_file(std::string_view text) {
  UniqueFd fd(::memfd_create("graph file", MFD_CLOEXEC));
  for (std::size_t done = 0; fd && done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    // A short write just continues from done; an error or zero count yields an empty descriptor,
    // which the caller reports.
    if (n <= 0) return {};
    done += static_cast<std::size_t>(n);
  }
  if (fd && ::lseek(fd.get(), 0, SEEK_SET) != 0) return {};
  return fd;
}

}  // namespace

std::string canonical_graph_file(std::string_view text) {
  // With no line feed at all, rfind gives npos, and npos + 1 wraps to 0, so the whole text is
  // quoted.
  if (!text.empty() && text.back() != '\n')
    return malformed("last line without its line feed: " + std::string(text.substr(text.rfind('\n') + 1)));
  UniqueFd fd = as_file(text);
  if (!fd) return malformed("cannot be held in memory");
  graph::GraphFileReader reader(std::move(fd), "graph file");
  std::string out, row, word;
  out.reserve(text.size());
  std::vector<std::pair<std::int64_t, std::string>> pairs;  // (count, word)
  try {
    while (reader.next_row(row)) {
      pairs.clear();
      for (std::int64_t count; reader.next_pair(word, count);) {
        // Must run before the sort, which would hide a rise: 7,5,5 passes, 5,7 is refused.
        if (!pairs.empty() && pairs.back().first < count)
          return malformed("counts rise in line " + std::to_string(reader.line_number()));
        pairs.emplace_back(count, word);
      }
      // Counts never rise, so sorting by (count falling, word) only
      // reorders the runs of equal counts.
      std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        // For example b,5,a,5,c,3 becomes a,5,b,5,c,3.
        return a.first != b.first ? a.first > b.first : a.second < b.second;
      });
      out.append(row).append(",<START>,");
      for (const auto& [count, w] : pairs) out.append(w).append(",").append(std::to_string(count)).append(",");
      out.append("<END>\n");
    }
  } catch (const graph::GraphFileError& e) {
    return malformed(e.what());
  }
  return out;
}

bool is_graph_file(std::string_view canonical) { return canonical.empty() || canonical.back() == '\n'; }

}  // namespace gk::reference
