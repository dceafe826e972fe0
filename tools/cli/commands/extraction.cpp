/*
 * Turns parsed options into an ExtractJob, settles which stop-word file the job reads, then runs
 * it and reports the outcome. extract_job fills the fields that depend on the kind, and
 * run_extraction afterwards replaces the stop-word path with that of the user's list or of a
 * private copy of the bundled one.
 */
#include "commands/extraction.h"

#include <optional>

#include "frame/input_file.h"
#include "frame/tool_output.h"

namespace gk::cli {

namespace {

ExtractJob extract_job(const Args& args, ExtractJob::Kind kind) {
  ExtractJob job;
  job.kind = kind;
  job.db = args.text("db");
  job.collection = args.text("collection");
  job.uri = connection_uri(args);
  if (args.has("stop-words")) job.stop_words = args.text("stop-words");
  job.corpus_prefix = args.text("corpus-prefix");
  job.text_key = args.text("text-key");
  // The two multi-file kinds share append_flag but fill it from different options; single leaves
  // it as constructed.
  if (kind == ExtractJob::Kind::main) job.append_flag = args.flag("append") ? 1 : 0;
  if (kind == ExtractJob::Kind::legacy) job.append_flag = args.int32("start-doc", INT32_MIN, INT32_MAX);
  if (kind != ExtractJob::Kind::single) {
    job.file_number = args.int32("file-number", 0, INT32_MAX);
    job.token_count = args.int32("token-count", 0, INT32_MAX);
  }
  return job;
}

}  // namespace

int run_extraction(const Args& args, ExtractJob::Kind kind) {
  ExtractJob job = extract_job(args, kind);
  // Both holders are declared outside the branches because job.stop_words names a file of theirs
  // while run_extract works.
  std::optional<ListFile> given;
  PrivateFile bundled_list;
  if (args.has("stop-words")) {
    given.emplace(args.command().name, job.stop_words, "stop-word list", args.flag("lists-as-lines"));
    job.stop_words = given->path();
    warn_unmatched_stop_words(args.command().name, *given);
  } else {
    bundled_list.write(bundled::kStopWordsEn);
    job.stop_words = bundled_list.path();
  }
  ExtractOutcome done = run_extract(job, show_progress(args));
  if (!quiet(args)) print_out(extraction_summary(job, done) + "\n");
  if (done.tokens_written == 0)
    warn_when_nothing_was_read(args.command().name, job.db, job.collection, job.uri, job.selection(),
                               job.text_key);
  return 0;
}

}  // namespace gk::cli
