// graph-korvish context: bow_context_table_main.

#include <optional>
#include <string>

#include "commands/commands.h"
#include "commands/job_options.h"
#include "frame/progress.h"
#include "frame/tool_output.h"
#include "jobs/jobs.h"

namespace gk::cli {

namespace {

// Fills a ContextJob from the options, puts the given input files into the account's folder, runs
// the job there and prints where the table went. The copying has to come before run_context,
// because the job reads its vocabulary and sample from that folder. The same job type and folder
// function serve the demo's context step.
constexpr Option kOptions[] = {
    {"account", "NAME", "account folder", true},
    {"library", "NAME", "library folder", true},
    {"word-count", "N", "sample items to read (at most BOW_MAX)", false, "10000000"},
    {"vocabulary-count", "N", "vocabulary words to take: one line each", true},
    {"bow-max", "N", "set BOW_MAX to N before the job"},
    {"vocabulary", "FILE", "copy FILE into the folder as most_common_words.txt first"},
    {"sample", "FILE", "copy FILE into the folder as bow0.txt first"},
    kSummaryQuietOption,
};

// The base folder is the loaded library's.
std::string details() {
  // Built by a function because base_folder() is asked at run time; the Command therefore has an
  // empty constant help text and names this function last.
  return std::string(
             "Works in the folder\n"
             "  BASE/accounts/main_accounts/ACCOUNT/LIBRARY/datasets/ds1_core/\n"
             "with BASE fixed when the library was built (") +
         base_folder() +
         "): reads\n"
         "most_common_words.txt and bow0.txt, writes bg.txt. --vocabulary and --sample\n"
         "copy the files there first, making the folders that are missing (an earlier\n"
         "file stays as it was when a copy fails).\n"
         "Exit status 1 when the job returns -1 (a refused name, or a file that could\n"
         "not be read or written).";
}

int run(const Args& args) {
  ContextJob job;
  job.account = args.text("account");
  job.library = args.text("library");
  job.word_count = args.int32("word-count", 0, INT32_MAX);
  job.vocabulary_count = args.int32("vocabulary-count", 0, INT32_MAX);
  // Zero is an accepted limit, so a separate flag, not the value, records that the option was
  // given.
  if (args.has("bow-max")) {
    job.set_bow_max = true;
    job.bow_max = args.int32("bow-max", 0, INT32_MAX);
  }
  // One call handles both files, with an empty string for the one not given; with neither option
  // the folder's present files are used.
  if (args.has("vocabulary") || args.has("sample"))
    lay_out_context_folder(job, {args.has("vocabulary") ? std::string(args.text("vocabulary")) : "",
                                 args.has("sample") ? std::string(args.text("sample")) : ""});
  // The returned limit also feeds the summary: when context_sample_items yields no count, the line
  // says "at most" this number instead of an exact figure.
  const std::int32_t allowed = run_context(job);
  if (!quiet(args)) {
    const std::optional<std::int32_t> read = context_sample_items(job, allowed);
    print_out(context_folder(job.account, job.library) + "bg.txt written: " +
              (read ? group_digits(*read) : "at most " + group_digits(allowed)) + " sample items read\n");
  }
  return 0;
}

}  // namespace

constexpr Command kContextCommand{
    "context", "Run bow_context_table_main: the context table of an account's library", "", 0, 0,
    kOptions, "", run, details};

}  // namespace gk::cli
