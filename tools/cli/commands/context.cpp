// graph-korvish context: bow_context_table_main.

#include <cstdio>

#include "commands/commands.h"
#include "commands/job_options.h"
#include "frame/progress.h"
#include "jobs/jobs.h"

namespace gk::cli {

namespace {

constexpr Option kOptions[] = {
    {"account", "NAME", "account folder", true},
    {"library", "NAME", "library folder", true},
    {"word-count", "N", "sample items to read (at most BOW_MAX)", false, "10000000"},
    {"vocabulary-count", "N", "vocabulary words to take: one line each", true},
    {"bow-max", "N", "set BOW_MAX to N before the job"},
    kSummaryQuietOption,
};

// The base folder is the loaded library's.
std::string details() {
  return std::string(
             "Works in the folder\n"
             "  BASE/accounts/main_accounts/ACCOUNT/LIBRARY/datasets/ds1_core/\n"
             "with BASE fixed when the library was built (") +
         base_folder() +
         "): reads\n"
         "most_common_words.txt and bow0.txt, writes bg.txt.\n"
         "Exit status 1 when the job returns -1 (a refused name, or a file that could\n"
         "not be read or written).";
}

int run(const Args& args) {
  ContextJob job;
  job.account = args.text("account");
  job.library = args.text("library");
  job.word_count = args.int32("word-count", 0, INT32_MAX);
  job.vocabulary_count = args.int32("vocabulary-count", 0, INT32_MAX);
  if (args.has("bow-max")) {
    job.set_bow_max = true;
    job.bow_max = args.int32("bow-max", 0, INT32_MAX);
  }
  std::int32_t used = run_context(job);
  if (!quiet(args))
    // The job returns the item count it was allowed, not how many the sample held.
    std::printf("%sbg.txt written: at most %s sample items read\n",
                context_folder(job.account, job.library).c_str(), group_digits(used).c_str());
  return 0;
}

}  // namespace

constexpr Command kContextCommand{
    "context", "Run bow_context_table_main: the context table of an account's library", "", 0, 0,
    kOptions, "", run, details};

}  // namespace gk::cli
