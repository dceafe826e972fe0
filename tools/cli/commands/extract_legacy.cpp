// graph-korvish extract-legacy: text_extract_main_handler_old_copy_works.

#include "commands/commands.h"
#include "commands/extraction.h"

namespace gk::cli {

namespace {

// --start-doc lands in append_flag, the field that extract sets to 0 or 1 from --append. Its whole
// 32-bit range is accepted, so 5 and -1 both mean appending, and the default 0 empties the first
// file.
constexpr auto kOptions = joined(
    kExtractionSourceOptions,
    {kNumberedCorpusOption,
     kTextKeyOption,
     {"start-doc", "N",
      "start document number; 0 empties the first corpus file, any other appends to it", false, "0"},
     kFileNumberOption, kTokenCountOption},
    kExtractionEndOptions);

int run(const Args& args) { return run_extraction(args, ExtractJob::Kind::legacy); }

}  // namespace

constexpr Command kExtractLegacyCommand{
    "extract-legacy", "Run text_extract_main_handler_old_copy_works: the legacy extraction", "", 0,
    0, kOptions, kExtractDetails, run};

}  // namespace gk::cli
