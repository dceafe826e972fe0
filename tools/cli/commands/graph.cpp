// graph-korvish graph: graph_builder over numbered corpus files.

#include "commands/commands.h"
#include "commands/graph_building.h"

namespace gk::cli {

namespace {

constexpr auto kOptions = joined(
    {{"corpus-prefix", "PREFIX", "read the corpus files PREFIX0.txt .. PREFIX(N-1).txt", true},
     {"file-count", "N", "number of corpus files", true},
     kVocabularyOption, kGraphOutOption,
     {"last-file-items", "N", "item limit of the last corpus file (10000000: the whole file)", false,
      "10000000"}},
    kGraphBuildingOptions);

int run(const Args& args) { return run_graph_building(args, true); }

}  // namespace

constexpr Command kGraphCommand{"graph", "Run graph_builder: a graph file from numbered corpus files",
                                "", 0, 0, kOptions, kGraphDetails, run};

}  // namespace gk::cli
