// graph-korvish heatmap: a block of a graph file as a labelled picture.

#include "commands/commands.h"
#include "commands/picture_options.h"

namespace gk::cli {

namespace {

constexpr Option kOptions[] = {
    {"graph", "FILE", "graph file to draw", true},
    {"out", "FILE", "picture to write: FILE.svg or FILE.png (-: a PNG on standard output)", true},
    {"words", "K", "draw the first K row words against the same words", false, "50"},
    {"cell", "PX", "side of a cell in pixels", false, "12"},
    kOrderOption, kRampOption, kScaleOption,
};

// With a largest count of 99, a count of 9 sits halfway up the log scale, log(10) / log(100) =
// 0.5, but only at 9 / 99, about 0.09, on the linear one.
constexpr char kDetails[] =
    "Rows are the first K lines of the graph file, columns the same words; a cell\n"
    "shows the count that the row lists for the column's word (none listed: 0).\n"
    "Words label the rows (left) and columns (top); a colour bar on the right\n"
    "maps colours to counts, 0 at the bottom and the block's largest count at\n"
    "the top: log scale log(1 + count) / log(1 + largest), or linear scale\n"
    "count / largest. The title names the graph file, the block and the order.\n"
    "Ramps: viridis (perceptually ordered, the default) or korvish, the\n"
    "library's setRGB. Cells small for a label of 7 pixels get every n-th label.\n"
    "The file's extension, .svg or .png, chooses the format.\n"
    "The co-occurrence matrix itself lives in the process that ran the graph job:\n"
    "draw it with graph --heatmap FILE.\n" GK_HEATMAP_ORDER_HELP;

int run(const Args& args) {
  std::string graph(args.text("graph")), out(args.text("out"));
  // The two names tell the shared parser which options hold the block size and the picture file,
  // as the graph commands name theirs differently.
  HeatmapRequest request = heatmap_request(args, "words", "out");
  CountBlock block = block_from_graph_file(graph, static_cast<std::size_t>(request.size.words));
  // Stopping here keeps an empty block from reaching the title and the drawing.
  if (block.rows.empty()) throw Failure(graph + ": no lines to draw");
  // The title takes the number of rows found, not the K asked for, so a graph file of 30 lines
  // drawn with K = 50 is titled with 30.
  request.style.title = heatmap_title(graph, "", block.rows.size(), request.order);
  // This command has no --quiet, so the last argument is a plain true where the graph commands
  // pass !quiet(args).
  draw_heatmap(block, request, out, "", true);
  return 0;
}

}  // namespace

constexpr Command kHeatmapCommand{
    "heatmap", "Draw a block of a graph file as a labelled heat map (SVG or PNG)", "", 0, 0,
    kOptions, kDetails, run};

}  // namespace gk::cli
