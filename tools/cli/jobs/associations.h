#pragma once
// Association measures as the tool shows them (graph/association.h holds
// the measures): a word's neighbours ranked by a measure, and the pairs of a
// block written as TSV rows word, neighbour, count, measure. The marginals
// come from the counted block of the matrix when this run counted it, else
// from a graph file's listed counts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/tool_output.h"
#include "graph/association.h"
#include "jobs/graph_input.h"

namespace gk::cli {

// The measure a --measure value names; a UsageError listing the names
// otherwise, also for count when count_allowed is false.
graph::Measure measure_option(std::string_view option, std::string_view value, bool count_allowed);

// The marginals of the graph file at path (see graph_file_marginals).
graph::Marginals marginals_of_graph_file(const std::string& path);

struct Measured {
  std::string word;
  std::int64_t count = 0;
  std::int64_t marginal = 0;  // the column word's
  double value = 0;
};

// The pairs of a row word whose marginal is m, measured (word, count and
// marginal given; value set here): those without a measure (a marginal of 0)
// are left out, the rest ranked largest value first, equal values in the
// order given, at most top.
std::vector<Measured> ranked(graph::Measure measure, std::int64_t m, std::int64_t total,
                             std::vector<Measured> pairs, std::size_t top);

// A graph file line's pairs as candidates of ranked(): a word's first
// listing only, with its marginal.
std::vector<Measured> line_candidates(const std::vector<WordCount>& pairs, const graph::Marginals& marginals);

// The shortest text that reads back as the same double.
std::string value_text(double value);

// "the listed counts of FILE (each first line's sum), N = 1,234" and so on:
// what the marginals were, for the header line and the summary.
std::string graph_file_marginals_text(const std::string& path, std::int64_t total);

struct AssociationsWritten {
  std::size_t words = 0, pairs = 0;
  std::string marginals;  // as named in the header line
};

// "<out> written: P pairs of W words, <measure> with the marginals of ...",
// the summary line of a TSV written.
std::string associations_summary(const std::string& out_path, graph::Measure measure,
                                 const AssociationsWritten& written);

// The TSV of every first line of the graph file at path: a header comment
// line naming the columns and the marginals, then for each row word its
// measured pairs, ranked, at most top of them.
AssociationsWritten write_graph_file_associations(const std::string& path, graph::Measure measure,
                                                  std::size_t top, ToolOutput& out);

// The same for the square block of the matrix of the first words.size()
// words (at most its rows), marginals its row sums: the pairs counted at
// least min_count times, ranked, at most top per word.
AssociationsWritten write_matrix_associations(const std::vector<std::string>& words, graph::Measure measure,
                                              std::int64_t min_count, std::size_t top, ToolOutput& out);

}  // namespace gk::cli
