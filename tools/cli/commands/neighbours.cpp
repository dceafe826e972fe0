// graph-korvish neighbours: a word's line of a graph file as a table.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "commands/commands.h"
#include "frame/tool_output.h"
#include "graph_korvish.h"
#include "jobs/associations.h"
#include "jobs/graph_input.h"

namespace gk::cli {

namespace {

// Finds one word's line in a graph file and prints its neighbours as a table. run settles the word
// and the measure; for count it passes on the rows of neighbours_table in their listed order, and
// for another measure it hands over to run_measured, which scores the neighbours against the
// file's marginals and lays out a table of its own. On both paths a missing line is a Failure
// worded by no_line, while a line that yields no rows is answered with a sentence and exit status
// 0.
constexpr Option kOptions[] = {
    {"graph", "FILE", "graph file to read", true},
    {"top", "N", "print at most N neighbours (default all)"},
    {"measure", "M", "rank by count (as listed) or by pmi, ppmi, npmi or llr", false, "count"},
};

// The row words of graph files are tokens: a word is looked up as the token
// pipeline cleans it (lower case, punctuation dropped), so "Jury" finds jury.
std::string lookup_word(const Args& args, const std::string& given) {
  std::string token = text_clean(given.c_str());
  // A word that cleans to nothing goes on as typed, so that no_line can quote it and add that it
  // is no token. A word that is its own token needs no notice.
  if (token.empty() || token == given) return given;
  tell(args.command().name, "looking up '" + token + "', the token of '" + given + "'");
  return token;
}

std::string no_line(const std::string& word, const std::string& path) {
  std::string why = "'" + word + "' has no line in " + path;
  if (std::string(text_clean(word.c_str())).empty())
    why += " (it is no token: tokens are 2 to 14 letters and digits, the first a letter)";
  return why;
}

// The word's neighbours by a measure, the marginals from the graph file's
// listed counts (the one block at hand); one line on standard error names them.
int run_measured(const Args& args, const std::string& word, const std::string& path, graph::Measure measure,
                 std::size_t top) {
  // The line is looked up before the marginals, so a word without one ends here and
  // marginals.at(word) is not reached for it.
  std::optional<GraphLine> line = find_graph_line(path, word);
  if (!line) throw Failure(no_line(word, path));
  const graph::Marginals marginals = marginals_of_graph_file(path);
  std::vector<Measured> candidates = line_candidates(line->neighbours, marginals);
  const std::size_t listed = candidates.size();
  // SIZE_MAX keeps ranked from cutting the list, so that rows falls short of listed only by the
  // neighbours without a value. With 12 listed and 9 ranked the note speaks of 3; had --top 5 been
  // applied here, it would wrongly speak of 7.
  std::vector<Measured> rows =
      ranked(measure, marginals.at(word), marginals.total, std::move(candidates), SIZE_MAX);
  std::string note = std::string(graph::measure_name(measure)) + " from " +
                     graph_file_marginals_text(path, marginals.total);
  if (const std::size_t left = listed - rows.size(); left > 0)
    note += "; " + std::to_string(left) + (left == 1 ? " neighbour has no value: its" : " neighbours have no value: their") +
            " marginal is 0 (no counts listed on a line of " + (left == 1 ? "its" : "their") + " own)";
  tell(args.command().name, note);
  // --top cuts only now, after the note has used the full number of rows.
  if (rows.size() > top) rows.resize(top);
  if (rows.empty()) {
    print_out("'" + word + "' lists no neighbours that have a value of " + std::string(graph::measure_name(measure)) + " in " +
              path + "\n");
    return 0;
  }
  std::vector<std::string> values;
  // The widths start at the lengths of the headings (rank 4, word 4, count 5) and only grow. pad
  // subtracts unsigned sizes, so a width smaller than its text would wrap round to a huge number
  // of spaces.
  std::size_t word_width = 4, count_width = 5, value_width = graph::measure_name(measure).size();
  for (const Measured& r : rows) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", r.value);
    values.emplace_back(text);
    word_width = std::max(word_width, r.word.size());
    count_width = std::max(count_width, std::to_string(r.count).size());
    value_width = std::max(value_width, values.back().size());
  }
  // The last rank is the longest: 4 columns do up to 9999 rows, and 10000 rows take 5.
  const std::size_t rank_width = std::max<std::size_t>(4, std::to_string(rows.size()).size());
  auto pad = [](const std::string& s, std::size_t width) { return std::string(width - s.size(), ' ') + s; };
  std::string out;
  auto row = [&](const std::string& rank, const std::string& w, const std::string& count, const std::string& v) {
    out += pad(rank, rank_width) + "  " + w + std::string(word_width - w.size(), ' ') + "  " +
           pad(count, count_width) + "  " + pad(v, value_width) + "\n";
  };
  row("rank", "word", "count", std::string(graph::measure_name(measure)));
  for (std::size_t i = 0; i < rows.size(); ++i)
    row(std::to_string(i + 1), rows[i].word, std::to_string(rows[i].count), values[i]);
  print_out(out);
  return 0;
}

int run(const Args& args) {
  const std::string& given = args.operands().front();
  std::string path(args.text("graph"));
  std::size_t top = args.has("top") ? static_cast<std::size_t>(args.integer("top", 1, INT32_MAX))
                                    : SIZE_MAX;
  const std::string word = lookup_word(args, given);
  const graph::Measure measure = measure_option("measure", args.text("measure"), true);
  if (measure != graph::Measure::count) return run_measured(args, word, path, measure, top);
  std::string pending;
  std::size_t rows = 0;
  // Lines arrive without their line end and are gathered in pending, which is printed whenever it
  // reaches 65536 bytes, so a long line of the graph file is never held whole as text here.
  bool found = neighbours_table(path, word, top, [&](std::string_view line) {
    pending.append(line).push_back('\n');
    if (pending.size() >= (1 << 16)) {
      print_out(pending);
      pending.clear();
    }
  }, &rows);
  if (!found) throw Failure(no_line(word, path));
  // found and rows tell two empty cases apart: no line for the word has failed above, while a line
  // without neighbours gets a sentence in place of whatever pending holds.
  if (rows == 0)
    print_out("'" + word + "' lists no neighbours in " + path + "\n");
  else
    print_out(pending);
  return 0;
}

}  // namespace

// The two 1s ask for exactly one operand, which is why run can take front() without a check.
constexpr Command kNeighboursCommand{
    "neighbours", "Print the listed neighbours of a word in a graph file", "WORD", 1, 1, kOptions,
    "Prints the line of WORD as a table in the order of the file (largest count\n"
    "first). --measure ranks them by an association measure instead, computed\n"
    "with the marginals of the file's block (each word's line summed; see the\n"
    "associations command for the definitions): neighbours without a line of\n"
    "their own have no value and are left out. Exit status 1 when the file has\n"
    "no line for WORD.",
    run};

}  // namespace gk::cli
