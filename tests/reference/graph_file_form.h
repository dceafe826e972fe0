#pragma once
// The one form two graph files share exactly when both can be right: in each
// line, the neighbours of equal count put in word order, the one freedom a
// job has in what it writes. The tests, fuzz targets and benchmarks compare
// the jobs with their literal references, and with expected texts, in it.

#include <string>
#include <string_view>

namespace gk::reference {

// text in that form, every line ended by a line feed (empty for an empty
// text), read with the library's one graph file reader (so with its one
// field limit, graph::kMaxGraphField, which the writer keeps too). A text that is no
// graph file gives one line-feed-free text "malformed graph file: <why>"
// instead: a line the reader refuses (no <START> or <END>, a neighbour
// without a count, a count that is no decimal number), counts that rise, a
// last line without its line feed.
std::string canonical_graph_file(std::string_view text);

// Whether a result of canonical_graph_file is a graph file rather than the
// text of a malformed one.
bool is_graph_file(std::string_view canonical);

}  // namespace gk::reference
