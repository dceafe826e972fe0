// graph-korvish extract-single: text_extract_one_doc_handler.

#include "commands/commands.h"
#include "commands/extraction.h"

namespace gk::cli {

namespace {

// There is no --file-number or --token-count here, because extract_job skips both for Kind::single
// and leaves the job's own defaults. A prefix of out/ gives out/bow.txt, then out/1.txt.
constexpr auto kOptions = joined(
    kExtractionSourceOptions,
    {{"corpus-prefix", "PREFIX", "write PREFIXbow.txt, then PREFIX1.txt, PREFIX2.txt, ...", true},
     kTextKeyOption},
    kExtractionEndOptions);

int run(const Args& args) { return run_extraction(args, ExtractJob::Kind::single); }

}  // namespace

constexpr Command kExtractSingleCommand{
    "extract-single", "Run text_extract_one_doc_handler: one corpus without markers", "", 0, 0,
    kOptions, kExtractDetails, run};

}  // namespace gk::cli
