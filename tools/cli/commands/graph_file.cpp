// graph-korvish graph-file: graph_builder_old_works over one corpus file.

#include "commands/commands.h"
#include "commands/graph_building.h"

namespace gk::cli {

namespace {

// --item-count fills the same job field as graph's --last-file-items, since the one file is also
// the last. --jobs is absent because the shared function reads it only for numbered files.
constexpr auto kOptions = joined(
    {{"corpus", "FILE", "the one corpus file, named in full", true},
     kVocabularyOption, kGraphOutOption,
     {"item-count", "N", "item limit of the corpus file (10000000: the whole file)", false,
      "10000000"}},
    kGraphBuildingOptions);

int run(const Args& args) { return run_graph_building(args, false); }

}  // namespace

constexpr Command kGraphFileCommand{
    "graph-file", "Run graph_builder_old_works: a graph file from one corpus file", "", 0, 0,
    kOptions, kGraphDetails, run};

}  // namespace gk::cli
