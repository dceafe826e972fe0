#pragma once
// What the three extraction commands (extract, extract-single,
// extract-legacy) share: their common options, help and run function.

#include <string_view>

#include "commands/job_options.h"
#include "frame/cli.h"
#include "jobs/connection.h"
#include "jobs/jobs.h"
#include "jobs/list_file.h"

namespace gk::cli {

// The English stop-word list compiled into the tool (the Python package's
// data/stop_words_en.txt): what the extractions drop when given no list.
namespace bundled {
extern const std::string_view kStopWordsEn;
}  // namespace bundled

inline constexpr Option kStopWordsOption{
    "stop-words", "FILE", "stop-word list (comma-terminated); without it, the bundled English list"};
inline constexpr Option kTextKeyOption{"text-key", "FIELD", "document field that holds the text", false,
                                       "text"};
inline constexpr Option kFileNumberOption{"file-number", "N", "number of the first corpus file", false,
                                          "0"};
inline constexpr Option kTokenCountOption{"token-count", "N", "token items already in that file", false,
                                          "0"};

// Where extract and extract-legacy write.
inline constexpr Option kNumberedCorpusOption{
    "corpus-prefix", "PREFIX", "write the corpus files PREFIXn.txt from n = --file-number", true};

// The options every extraction command starts with: where the documents
// are and the stop words.
inline constexpr Option kExtractionSourceOptions[] = {
    kDbOption, kCollectionOption, kUriFileOption, kUriOption, kTimeoutOption, kStopWordsOption,
};
// ... and ends with.
inline constexpr Option kExtractionEndOptions[] = {kListsAsLinesOption, kJobQuietOption};

inline constexpr char kExtractDetails[] =
    "Passes the job's own messages through, then prints the token items written\n"
    "in the whole run and the corpus files that hold them. On a terminal, standard\n"
    "error shows the files written and tokens so far, or how long the job has\n"
    "been waiting for the server's first batch. A run that reads no document\n"
    "says so in one warning line (exit status 0).\n"
    "Exit status 1 when the job returns -1 (the URI cannot be parsed) or -2 (the\n"
    "stop-word list or a corpus file could not be used), or reports a database\n"
    "error (the server could not be reached, or failed during the query).\n"
    GK_CLI_CONNECTION_HELP;

// Runs the extraction job of kind with the command's options: the summary
// line, and a warning when nothing was read.
int run_extraction(const Args& args, ExtractJob::Kind kind);

}  // namespace gk::cli
