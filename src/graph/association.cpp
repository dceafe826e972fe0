/*
 * Scores word pairs from their counts and marginals, and gathers those marginals from a graph
 * file. One table ties each measure to its name, for lookup both ways and for the joined list. The
 * row sums and total that graph_file_marginals returns are the marginals association takes beside
 * a pair's count.
 */
#include "graph/association.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "graph/graph_file_reader.h"

namespace gk::graph {

namespace {

constexpr std::pair<std::string_view, Measure> kNames[] = {
    {"count", Measure::count}, {"pmi", Measure::pmi}, {"ppmi", Measure::ppmi},
    {"npmi", Measure::npmi},   {"llr", Measure::llr},
};

// o ln(o / expected), 0 for an empty cell.
double g_term(double observed, double row, double column, double grand) {
  // The test keeps log(0) out, since 0 times minus infinity would be NaN.
  return observed > 0 ? observed * std::log(observed * grand / (row * column)) : 0.0;
}

}  // namespace

std::optional<Measure> measure_named(std::string_view name) {
  for (const auto& [n, m] : kNames)
    if (n == name) return m;
  return std::nullopt;
}

std::string_view measure_name(Measure measure) {
  for (const auto& [n, m] : kNames)
    if (m == measure) return n;
  return "?";
}

std::string measure_names() {
  std::string out;
  for (const auto& [n, m] : kNames) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

std::optional<double> association(Measure measure, std::int64_t count, std::int64_t row_marginal,
                                  std::int64_t column_marginal, std::int64_t total) {
  if (count <= 0 || row_marginal <= 0 || column_marginal <= 0) return std::nullopt;
  const double k11 = static_cast<double>(count), mi = static_cast<double>(row_marginal),
               mj = static_cast<double>(column_marginal), n = static_cast<double>(total);
  const double pmi = std::log(k11 * n / (mi * mj));
  double value = 0;
  switch (measure) {
    case Measure::count:
      value = k11;
      break;
    case Measure::pmi:
      value = pmi;
      break;
    case Measure::ppmi:
      value = std::max(pmi, 0.0);
      break;
    case Measure::npmi: {
      const double p = k11 / n;
      // At p = 1 the divisor ln p is 0, hence the fixed 1. With c = 10, both marginals 10 and N =
      // 40, pmi and -ln p are both ln 4, giving 1.
      value = p >= 1.0 ? 1.0 : pmi / -std::log(p);
      break;
    }
    case Measure::llr: {
      // The block's slight asymmetry (a file's last items are no centres)
      // can leave a cell below 0: it counts as empty.
      const double k12 = std::max(mi - k11, 0.0), k21 = std::max(mj - k11, 0.0),
                   k22 = std::max(n - mi - mj + k11, 0.0);
      const double row1 = k11 + k12, row2 = k21 + k22, col1 = k11 + k21, col2 = k12 + k22;
      // Summed from the clamped cells, so it can exceed n but always agrees with the row and
      // column sums.
      const double grand = row1 + row2;
      const double g2 = 2.0 * (g_term(k11, row1, col1, grand) + g_term(k12, row1, col2, grand) +
                               g_term(k21, row2, col1, grand) + g_term(k22, row2, col2, grand));
      // G^2 alone does not tell direction: c = 1 with marginals 10 and 10 of 20 is below the
      // expected 5, so the result is negative.
      value = k11 < row1 * col1 / grand ? -g2 : g2;
      break;
    }
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

Marginals graph_file_marginals(GraphFileReader& reader) {
  Marginals out;
  reader.restart();
  std::string row, word;
  std::int64_t count = 0;
  std::unordered_set<std::string> listed;
  while (reader.next_row(row)) {
    auto [it, first_line] = out.of.try_emplace(row, 0);
    if (!first_line) {
      reader.skip_pairs();
      continue;
    }
    listed.clear();
    std::int64_t sum = 0;
    // A line listing b 3, c 2, b 4 sums to 5, as the second b is ignored.
    while (reader.next_pair(word, count))
      if (listed.insert(word).second) sum += count;
    it->second = sum;
    out.total += sum;
  }
  return out;
}

}  // namespace gk::graph
