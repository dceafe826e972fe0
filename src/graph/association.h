#pragma once
// Association measures of a pair of words from its count and the marginals
// of a square block of counts: the one implementation of the hosts (the
// tool's neighbours, associations and report), with the definitions of the
// Python package's measures module.
//
// For a pair (i, j) with count c, m(w) the row sum of w over the block and
// N the sum of all m(w):
//   pmi  = ln(c * N / (m(i) * m(j)))
//   ppmi = max(pmi, 0)
//   npmi = pmi / -ln(c / N), 1 when c = N
//   llr  = Dunning's G^2 over the 2 x 2 table c, m(i) - c, m(j) - c,
//          N - m(i) - m(j) + c (cells below 0 count as 0; 0 ln 0 = 0),
//          negative where c is below its expectation m(i) m(j) / N.
// A pair is measured only when c > 0 and both marginals are above 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace gk::graph {

enum class Measure { count, pmi, ppmi, npmi, llr };

// "count", "pmi", "ppmi", "npmi", "llr"; nothing for any other name.
std::optional<Measure> measure_named(std::string_view name);
std::string_view measure_name(Measure measure);
// The names above joined by ", ", for help and messages.
std::string measure_names();

// The measure of a pair; nothing when the pair has none (c <= 0, a marginal
// at or below 0, or a value that is not finite). The count measure is c.
std::optional<double> association(Measure measure, std::int64_t count, std::int64_t row_marginal,
                                  std::int64_t column_marginal, std::int64_t total);

class GraphFileReader;

// The marginals of a graph file's block, whose cell (r, w) is the count the
// first line of r lists first for w (later lines of r and later listings of
// w in a line are passed over, as every view of a graph file passes them):
// m(r) is the sum of those cells, words without a line have none.
struct Marginals {
  std::unordered_map<std::string, std::int64_t> of;
  std::int64_t total = 0;

  std::int64_t at(const std::string& word) const {
    auto it = of.find(word);
    return it == of.end() ? 0 : it->second;
  }
};

// Reads the file from its first line to its end; the GraphFileError of the
// reader for a file that is no graph file.
Marginals graph_file_marginals(GraphFileReader& reader);

}  // namespace gk::graph
