/*
 * Ranks the neighbours of words by an association measure and writes them as TSV, from a graph
 * file or from the counted matrix. Both writers first work out the marginals and their total,
 * since no pair can be measured without them, then go word by word: collect candidates, pass them
 * through ranked(), and hand the result to Rows. Rows buffers the text and commits the output only
 * at the end, so an exception on the way leaves it uncommitted.
 */
#include "jobs/associations.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "common/message.h"
#include "frame/progress.h"
#include "jobs/tables.h"

namespace gk::cli {

namespace {

// Rows go out in pieces of this size or more.
constexpr std::size_t kPiece = 1 << 16;

// Collects output text and counts what was written. header() assigns the buffer rather than
// appending to it, so it has to come before the first add(); done() comes last and once.
class Rows {
 public:
  explicit Rows(ToolOutput& out) : out_(out) {}
  void header(graph::Measure measure, const std::string& marginals) {
    pending_ = "# word\tneighbour\tcount\t" + std::string(graph::measure_name(measure)) +
               "; marginals: " + marginals + "\n";
  }
  void add(const std::string& word, const std::vector<Measured>& pairs) {
    for (const Measured& p : pairs) {
      pending_.append(word).append("\t").append(p.word).append("\t");
      pending_.append(std::to_string(p.count)).append("\t").append(value_text(p.value)).append("\n");
      // Checked after each pair, not each word, so the buffer passes kPiece by less than one row
      // even when a word has very many pairs.
      if (pending_.size() >= kPiece) flush();
    }
    // A word whose pairs were all left out writes no row and is not counted.
    if (!pairs.empty()) ++written_.words;
    written_.pairs += pairs.size();
  }
  // The rest of the buffer must be flushed before the commit, or the last rows would be missing
  // from the output.
  AssociationsWritten done(std::string marginals) {
    flush();
    out_.commit();
    written_.marginals = std::move(marginals);
    return written_;
  }

 private:
  void flush() {
    out_.write(pending_.data(), pending_.size());
    pending_.clear();
  }
  ToolOutput& out_;
  std::string pending_;
  AssociationsWritten written_;
};

}  // namespace

graph::Measure measure_option(std::string_view option, std::string_view value, bool count_allowed) {
  std::optional<graph::Measure> measure = graph::measure_named(value);
  if (!measure || (*measure == graph::Measure::count && !count_allowed)) {
    std::string names = graph::measure_names();
    // Cuts the list after its first separator: "count, a, b" becomes "a, b". This holds only while
    // count is the first name.
    if (!count_allowed) names = names.substr(names.find(", ") + 2);  // count comes first
    throw UsageError("--" + std::string(option) + " '" + std::string(value) + "' is not one of " + names);
  }
  return *measure;
}

graph::Marginals marginals_of_graph_file(const std::string& path) {
  graph::GraphFileReader reader = open_graph_file(path);
  return graph::graph_file_marginals(reader);
}

// Takes the pairs by value so that their words can be moved into the result instead of copied. A
// top of 0 gives an empty list.
std::vector<Measured> ranked(graph::Measure measure, std::int64_t m, std::int64_t total,
                             std::vector<Measured> pairs, std::size_t top) {
  std::vector<Measured> out;
  out.reserve(pairs.size());
  for (Measured& p : pairs)
    if (std::optional<double> v = graph::association(measure, p.count, m, p.marginal, total)) {
      p.value = *v;
      out.push_back(std::move(p));
    }
  // A stable sort keeps ties in the order given: values 1.5, 2.0, 1.5 with top = 2 leave the 2.0
  // and then the first 1.5.
  std::stable_sort(out.begin(), out.end(), [](const Measured& a, const Measured& b) { return a.value > b.value; });
  if (out.size() > top) out.resize(top);
  return out;
}

std::vector<Measured> line_candidates(const std::vector<WordCount>& pairs, const graph::Marginals& marginals) {
  std::vector<Measured> out;
  out.reserve(pairs.size());
  // Holds views of the words in pairs, which stays unchanged during the loop. Pairs a 5, b 3, a 2
  // give a 5 and b 3; the second a is not added to the first.
  std::unordered_set<std::string_view> listed;
  for (const WordCount& p : pairs)
    if (listed.insert(p.word).second) out.push_back({p.word, p.count, marginals.at(p.word), 0});
  return out;
}

std::string value_text(double value) {
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating zero, so the string is cut at end. It also ignores the locale,
  // so the decimal sign is a point everywhere.
  return std::string(text, ec == std::errc() ? end : text);
}

std::string graph_file_marginals_text(const std::string& path, std::int64_t total) {
  return "the listed counts of " + msg::shown_path(path) + " (each word's first line summed), N = " + std::to_string(total);
}

std::string associations_summary(const std::string& out_path, graph::Measure measure,
                                 const AssociationsWritten& written) {
  return output_name(out_path) + " written: " + group_digits(static_cast<std::int64_t>(written.pairs)) +
         " pairs of " + group_digits(static_cast<std::int64_t>(written.words)) + " words, " +
         std::string(graph::measure_name(measure)) + " with the marginals of " + written.marginals + "\n";
}

AssociationsWritten write_graph_file_associations(const std::string& path, graph::Measure measure,
                                                  std::size_t top, ToolOutput& out) {
  // A full pass over the file, because the marginal of a neighbour may come from a line further
  // down. The rows are then written in a second pass with a reader of its own.
  const graph::Marginals marginals = marginals_of_graph_file(path);
  const std::string named = graph_file_marginals_text(path, marginals.total);
  Rows rows(out);
  rows.header(measure, named);
  graph::GraphFileReader reader = open_graph_file(path);
  // Owns copies of the words, since line.word is overwritten by each next_row. Only one line's
  // pairs are held at a time, but every distinct row word stays in memory.
  std::unordered_set<std::string> seen;
  GraphLine line;
  while (reader.next_row(line.word)) {
    if (!seen.insert(line.word).second) continue;  // a later line of the word: passed over
    line.neighbours.clear();
    WordCount pair;
    while (reader.next_pair(pair.word, pair.count)) line.neighbours.push_back(pair);
    rows.add(line.word, ranked(measure, marginals.at(line.word), marginals.total,
                               line_candidates(line.neighbours, marginals), top));
  }
  return rows.done(named);
}

AssociationsWritten write_matrix_associations(const std::vector<std::string>& words, graph::Measure measure,
                                              std::int64_t min_count, std::size_t top, ToolOutput& out) {
  const std::size_t k = std::min(words.size(), static_cast<std::size_t>(kMatrixRows));
  std::vector<std::int64_t> m(k, 0);
  std::int64_t total = 0;
  for (std::size_t r = 0; r < k; ++r) {
    // Sums only the first k columns, so counts with words outside the block enter neither the
    // marginals nor N. A block of rows 0 3 and 3 1 gives marginals 3 and 4 and N = 7.
    for (std::size_t c = 0; c < k; ++c) m[r] += ::graph[r][c];
    total += m[r];
  }
  const std::string named = "the row sums of the counted matrix, words 1-" + std::to_string(k) +
                            " against each other, N = " + std::to_string(total);
  Rows rows(out);
  rows.header(measure, named);
  std::vector<Measured> pairs;
  for (std::size_t r = 0; r < k; ++r) {
    // The vector was moved from in the previous round; clear() puts it back into a known state
    // before it is filled again.
    pairs.clear();
    for (std::size_t c = 0; c < k; ++c)
      if (::graph[r][c] >= std::max<std::int64_t>(min_count, 1)) pairs.push_back({words[c], ::graph[r][c], m[c], 0});
    rows.add(words[r], ranked(measure, m[r], total, std::move(pairs), top));
  }
  return rows.done(named);
}

}  // namespace gk::cli
