// graph-korvish associations: every pair of a graph file with its count and
// an association measure, as TSV (jobs/associations.h).

#include <cstdint>

#include "commands/commands.h"
#include "frame/tool_output.h"
#include "jobs/associations.h"

namespace gk::cli {

namespace {

// Turns the command line into one call of write_graph_file_associations, which takes the graph
// file's path, the measure, the row limit and the output. The option table, the help and run meet
// in the Command at the end, the one thing other files see. The summary is built only after the
// rows are written, since it reports what that call returns.
constexpr Option kOptions[] = {
    {"graph", "FILE", "graph file to read", true},
    {"measure", "M", "pmi, ppmi, npmi or llr", true},
    {"out", "FILE", "TSV file to write (- for standard output)", false, "-"},
    {"top", "N", "at most N neighbours of each word, by the measure (default all)"},
    {"quiet", "", "no summary line"},
};

// For example, c = 4, m(i) = 10, m(j) = 20 and N = 100 give pmi = ln(400 / 200) = 0.693 and npmi =
// 0.693 / 3.219 = 0.215; llr is positive, as 4 exceeds 10 * 20 / 100 = 2.
constexpr char kDetails[] =
    "Writes one row word<TAB>neighbour<TAB>count<TAB>measure for each pair of the\n"
    "graph file, each word's pairs by the measure, largest first (equal values\n"
    "in the order of the line), after a header line (# ...) that names the\n"
    "columns and the marginals used. The marginals are those of the file's\n"
    "block, the only counts at hand: m(w) is the sum of the counts w's first line\n"
    "lists (a word listed twice in a line counts once, as first listed), N the\n"
    "sum of all m(w). A neighbour without a line of its own has no marginal and\n"
    "no row. graph and graph-file --associations write the same rows from the\n"
    "counted matrix instead. For a pair of count c of words i and j:\n"
    "  pmi  = ln(c N / (m(i) m(j)))\n"
    "  ppmi = max(pmi, 0)\n"
    "  npmi = pmi / -ln(c / N), 1 when c = N\n"
    "  llr  = Dunning's G^2 of the 2 x 2 table c, m(i) - c, m(j) - c,\n"
    "         N - m(i) - m(j) + c (cells below 0 as 0), negative where c is below\n"
    "         m(i) m(j) / N\n"
    "Values are printed in the shortest form that reads back exactly.";

int run(const Args& args) {
  const std::string path(args.text("graph"));
  const graph::Measure measure = measure_option("measure", args.text("measure"), false);
  // The option has no default, so has() comes first; SIZE_MAX then means no limit.
  const std::size_t top =
      args.has("top") ? static_cast<std::size_t>(args.integer("top", 1, INT32_MAX)) : SIZE_MAX;
  const std::string out_path(args.text("out"));
  ToolOutput out(out_path);
  const AssociationsWritten written = write_graph_file_associations(path, measure, top, out);
  if (args.flag("quiet")) return 0;
  print_summary(associations_summary(out_path, measure, written), is_standard_output(out_path));
  return 0;
}

}  // namespace

// The extern declaration in commands.h gives this constant external linkage; without that include,
// constexpr would keep it local to this file and the command table would not link.
constexpr Command kAssociationsCommand{
    "associations", "Write the pairs of a graph file with an association measure, as TSV", "", 0, 0,
    kOptions, kDetails, run};

}  // namespace gk::cli
