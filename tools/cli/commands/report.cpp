// graph-korvish report: an HTML page to explore a graph file (report/page.h).

#include "commands/commands.h"
#include "commands/picture_options.h"
#include "frame/progress.h"
#include "frame/tool_output.h"
#include "report/page.h"

namespace gk::cli {

namespace {

// Writes an HTML page for exploring a graph file. run collects the options in a ReportSources,
// leaves the page itself to write_report, and builds its summary line from the ReportFacts that
// come back. The heat map's size and order are checked before write_report is called, so a bad
// value there leaves no page half made.
constexpr Option kOptions[] = {
    {"graph", "FILE", "graph file to explore", true},
    {"vocabulary", "FILE", "vocabulary file: the words to search, in its order"},
    {"context", "FILE", "context table (bg.txt) whose words to show beside the neighbours"},
    {"out", "FILE", "HTML file to write (- for standard output)", true},
    {"heatmap-words", "K", "words of the heat map: the first K lines", false, "40"},
    kOrderOption,
    {"quiet", "", "no summary line"},
};

constexpr char kDetails[] =
    "Writes one HTML file that works offline in any current browser: its script\n"
    "library (d3 modules, ISC licence) and its data are inside it, and it fetches\n"
    "nothing. It has a search box with completion over the vocabulary; a word's\n"
    "neighbours as a ranked bar chart with their counts, and its words in the\n"
    "context table beside them; a network of the word, its top neighbours and\n"
    "the links among them (line width by count; click a word to centre it); the\n"
    "labelled heat map of the first K words (as the heatmap command draws it);\n"
    "and a summary: the files, their sizes, the vocabulary size, the largest\n"
    "count and the command that made the page.\n" GK_HEATMAP_ORDER_HELP;

int run(const Args& args) {
  ReportSources sources;
  sources.graph = args.text("graph");
  // The vocabulary and the context table are optional, and their fields are set only when given.
  // The summary below relies on this: an empty context means that no table was named.
  if (args.has("vocabulary")) sources.vocabulary = args.text("vocabulary");
  if (args.has("context")) sources.context = args.text("context");
  sources.heatmap_words = static_cast<std::size_t>(args.integer("heatmap-words", 1, 400));
  sources.order = order_option(args);
  // The range above stops at 400, within the 1000 words that the help text allows for cluster. The
  // check still ties the two together should either bound change.
  check_order_size(sources.order, sources.heatmap_words);
  sources.command = this_command_line();
  std::string out(args.text("out"));
  ReportFacts facts = write_report(sources, out);
  // The page is already written here, so --quiet drops nothing but the line.
  if (args.flag("quiet")) return 0;
  // The context part depends on whether a table was named, not on its size: a table without lines
  // still shows as "0 context lines".
  const std::string line =
      output_name(out) + " written: " + group_digits(static_cast<std::int64_t>(facts.words)) +
      " searchable words, " + group_digits(static_cast<std::int64_t>(facts.graph_lines)) + " graph lines" +
      (sources.context.empty()
           ? ""
           : ", " + group_digits(static_cast<std::int64_t>(facts.context_lines)) + " context lines") +
      ", " + human_bytes(facts.bytes) + "\n";
  // With the page on standard output, the summary goes to standard error.
  print_summary(line, is_standard_output(out));
  return 0;
}

}  // namespace

// The two zeros mean that the command takes no operands. The graph and the output come from
// --graph and --out, which kOptions marks as required, so run reads both without asking has()
// first.
constexpr Command kReportCommand{
    "report", "Write an HTML page to explore a graph file: search, bars, network, heat map", "", 0,
    0, kOptions, kDetails, run};

}  // namespace gk::cli
