// graph-korvish graph: graph_builder over numbered corpus files.

#include "commands/commands.h"
#include "commands/graph_building.h"
#include "jobs/graph_workers.h"

namespace gk::cli {

namespace {

// The last file is PREFIX(N-1).txt, so --file-count 3 reads PREFIX0.txt to PREFIX2.txt. --jobs
// carries no default value here: run_graph_building tests whether it was given and otherwise works
// the number out from the finished job.
constexpr auto kOptions = joined(
    {{"corpus-prefix", "PREFIX", "read the corpus files PREFIX0.txt .. PREFIX(N-1).txt", true},
     {"file-count", "N", "number of corpus files", true},
     kVocabularyOption, kGraphOutOption,
     {"last-file-items", "N", "item limit of the last corpus file (10000000: the whole file)", false,
      "10000000"},
     {"jobs", "N", "worker processes that count the corpus files (default: see below)"}},
    kGraphBuildingOptions);

// This command has its own help because kGraphDetails says nothing of workers. As an example of
// the memory rule, limits of 6000 x 12000 make the tool's block 288,000,000 bytes, and each worker
// needs 144,000,000 bytes plus 64 MiB.
constexpr char kDetails[] =
    "Passes the job's own messages through. On a terminal, standard error shows\n"
    "the bytes of the corpus files read so far (by all workers). --heatmap draws\n"
    "the counts the job left in the co-occurrence matrix, labelled with the\n"
    "vocabulary's words, as for the heatmap command (see its help for the orders\n"
    "and scales).\n"
    "--jobs N counts the corpus files in N worker processes, each taking the next\n"
    "piece whenever it is free: a whole file, or for the last files (one a\n"
    "worker, when they are regular files) one of the parts of its pass, so that\n"
    "the workers end together; then it writes the graph file from the sum: the\n"
    "same file, byte for byte, as one process writes (--jobs 1). The default is\n"
    "the cores the tool may run on (its CPU affinity), no more than the corpus\n"
    "files that are there when one is missing, at most 8 a file when there are\n"
    "fewer files than cores, and at most as many as the available memory\n"
    "(MemAvailable) holds besides the tool's own block (row limit x column limit\n"
    "cells of 4 bytes): each worker counts into a block of as many cells of 2\n"
    "bytes and takes 64 MiB more. A worker that fails (a corpus file missing,\n"
    "unreadable or being written, memory, a signal) fails the command with the\n"
    "file it was counting and its reason, and the other workers are stopped.\n"
    "Exit status 1 when the job or a worker fails (an input could not be read\n"
    "or the graph file written); no graph file is written then, and an earlier\n"
    "one is kept.";

// The true selects numbered corpus files, which is also the only case in which the shared function
// reads --jobs.
int run(const Args& args) { return run_graph_building(args, true); }

// The help is a fixed string that cannot follow the constants, so a changed value stops the build
// until the text agrees. Here 64 << 20 is 67,108,864 bytes, the 64 MiB named above.
static_assert(kWorkerMargin == std::int64_t{64} << 20, "the help names the worker's margin: say the new one there");
// With 2 corpus files on 32 cores, this limit holds the default to 16 workers.
static_assert(kMostParts == 8, "the help names the most parts a file: say the new number there");

}  // namespace

constexpr Command kGraphCommand{"graph", "Run graph_builder: a graph file from numbered corpus files",
                                "", 0, 0, kOptions, kDetails, run};

}  // namespace gk::cli
