// graph-korvish extract: text_extract_main_handler.

#include "commands/commands.h"
#include "commands/extraction.h"

namespace gk::cli {

namespace {

// The shared extraction code reads --append, --file-number and --token-count for this kind, so
// these names and the Kind that run passes must change together. Leaving --append out gives
// append_flag 0, giving it 1.
constexpr auto kOptions = joined(
    kExtractionSourceOptions,
    {kNumberedCorpusOption,
     kTextKeyOption,
     {"append", "", "append to the first corpus file instead of emptying it"},
     kFileNumberOption, kTokenCountOption},
    kExtractionEndOptions);

int run(const Args& args) { return run_extraction(args, ExtractJob::Kind::main); }

}  // namespace

constexpr Command kExtractCommand{
    "extract", "Run text_extract_main_handler: a collection's texts into corpus files", "", 0, 0,
    kOptions, kExtractDetails, run};

}  // namespace gk::cli
