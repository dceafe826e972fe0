#pragma once
// The library's jobs as the tool runs them: the arguments of each job in one
// struct, progress watched from the tool's own thread while the job runs on
// the main thread, and failure results turned into a Failure that names the
// job, its result and what the library says the result means
// (graph_korvish_result_text; exit status 1). The job's own
// messages reach standard output and standard error unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver_log.h"
#include "graph_korvish.h"

#include "frame/input_file.h"
#include "jobs/corpus_files.h"
#include "jobs/tables.h"

namespace gk::cli {

// The library's filter of the driver's log (its endSessions warning), for
// the tool's own connections; the jobs filter theirs themselves.
using DriverLogFilter = db::DriverLogFilter;

// --- the vocabulary step ------------------------------------------------------

// What the vocabulary step did: words written, token items counted, and the
// distinct words among them.
struct VocabularyOutcome {
  std::int32_t words = 0;
  std::int64_t tokens = 0, distinct = 0;
};

// Writes the `words` most frequent token items of the files into a
// vocabulary file at path, through the library's graph_korvish_vocabulary
// (graph_korvish_vocabulary_numbered for numbered files, which names each
// file only when it reaches it); the library names a file it cannot use on
// standard error. A Failure when the step fails; an earlier file at path is
// then left as it was.
VocabularyOutcome write_vocabulary(const CorpusInputs& inputs, std::int32_t words, const std::string& path);

// --- extraction ------------------------------------------------------------

// The documents a job reads, as the filter it sends and as a message names it.
struct Selection {
  const char* filter_json;
  const char* shown;  // content_type "text", graph_status "false"
};

struct ExtractJob {
  enum class Kind {
    main,    // text_extract_main_handler
    single,  // text_extract_one_doc_handler: no append, start file or count
    legacy,  // text_extract_main_handler_old_copy_works
  };
  Kind kind = Kind::main;
  std::string db, collection, uri, stop_words, corpus_prefix, text_key = "text";
  std::int32_t append_flag = 0;  // legacy job: also the start document number
  std::int32_t file_number = 0, token_count = 0;

  const char* job_name() const;
  const char* command_name() const;  // the tool's command that runs it
  Selection selection() const;
  // Corpus file m as this job names it.
  std::string corpus_file(std::int32_t number) const;
  std::int32_t first_file() const { return kind == Kind::single ? 0 : file_number; }
  // The count the job starts its first file from.
  std::int32_t start_count() const { return kind == Kind::single ? 0 : token_count; }
  bool appends() const { return kind != Kind::single && append_flag != 0; }
};

struct ExtractOutcome {
  std::int32_t tokens = 0;         // the job's result: token items in the last corpus file
  std::int32_t first_file = 0;     // number of the first corpus file
  std::int32_t files = 0;          // corpus files this run wrote (0: none touched)
  std::int64_t tokens_written = 0; // token items this run wrote, in all its files
  std::int32_t last_file() const { return first_file + (files > 0 ? files - 1 : 0); }
};

// Runs the job. A Failure for a failure result, and for a cursor error (the
// job's last error is set although its result is a count), naming what the
// job wrote before it.
ExtractOutcome run_extract(const ExtractJob& job, bool progress);

// "1,234 token items written to c_0.txt" and the like, for the whole run.
std::string extraction_summary(const ExtractJob& job, const ExtractOutcome& done);

// After a run that wrote no token item: one warning line on standard error
// saying why (no document matched the job's selection, or those that did
// gave no token).
void warn_when_nothing_was_read(std::string_view command, const std::string& db,
                                const std::string& collection, const std::string& uri,
                                const Selection& selection, const std::string& text_key);

// --- co-occurrence graph ---------------------------------------------------

struct GraphJob {
  bool numbered = true;  // graph_builder over numbered files, else graph_builder_old_works
  std::string corpus;    // corpus prefix, or the one corpus file named in full
  std::string vocabulary, graph;
  std::int32_t file_count = 1;                // numbered files only
  std::int32_t last_file_items = kWholeFile;  // item_count of the one file
  std::int32_t row_limit = 0, column_limit = 0, vocabulary_count = 0;
  std::int32_t jobs = 1;  // numbered files only: worker processes that count them (jobs/graph_workers.h)

  const char* job_name() const;
  std::int32_t corpus_file_count() const;  // the files the job reads
};

void run_graph(const GraphJob& job, bool progress);

// The vocabulary entry after the last word (the Python package's too): the
// graph job lists neighbours from the columns below column_limit - 1 only,
// so without it the last word would be counted but never listed. No corpus
// item is this item (tokens are letters and digits, markers are <doc_id=N>
// and [block_id=N]).
inline constexpr std::string_view kPaddingWord = "<padding>";

// Lets every one of the job's vocabulary_count words be a neighbour: the job
// reads a private copy of them with the padding entry after the last, with a
// vocabulary count and a column limit one above the words. When the matrix
// has no column for the entry (or there is no word), the column limit is
// the words, as many as the matrix takes, and the vocabulary is left as it
// is (nullopt).
std::optional<PrivateFile> list_every_word(GraphJob& job);

// --- context table ---------------------------------------------------------

// The loaded library's base folder, fixed when it was built (ends in '/'):
// the library says which, whatever the tool was built with.
const char* base_folder();
// <base>accounts/main_accounts/<account>/<library>/datasets/ds1_core/, where
// the context job reads most_common_words.txt and bow0.txt and writes bg.txt.
std::string context_folder(const std::string& account, const std::string& library);

struct ContextJob {
  std::string account, library;
  std::int32_t word_count = 0, vocabulary_count = 0;
  bool set_bow_max = false;
  std::int32_t bow_max = 0;
};

// The job's result: the sample items it was allowed (min(word count,
// BOW_MAX)), not how many the sample held.
std::int32_t run_context(const ContextJob& job);

// How many items of the job's sample it read, allowed items at most, counted
// as the job reads them (up to the first empty item; an unfinished last item
// is none); nullopt when the sample cannot be read now.
std::optional<std::int32_t> context_sample_items(const ContextJob& job, std::int32_t allowed);

// The context job's files given by the user, copied into its layout.
struct ContextInputs {
  std::string vocabulary, sample;  // either may be empty: that file stays as it is
};

// Makes the job's folder under the base folder (the folders that are
// missing) and copies the files there as most_common_words.txt and
// bow0.txt, whole files through the output policy: both are put in place
// only when both are written, so a failure leaves the earlier files. A
// Failure, with nothing made or written, when the account or library is no
// plain folder name or an input cannot be read (a character device, a
// folder); a Failure naming what failed otherwise.
void lay_out_context_folder(const ContextJob& job, const ContextInputs& inputs);

// --- raster images -----------------------------------------------------------

struct ImagesJob {
  std::string db, collection, uri, image_folder;
  std::int32_t cx_threshold = 0, cy_threshold = 0;
  bool answers_bounded_by_tool = false;  // socketTimeoutMS came from --timeout
};

inline constexpr Selection kImageSelection{R"({"content_type": "image"})", R"(content_type "image")"};

// What the job did with the documents it read, and its failure message
// (a refused update, a cursor error), empty when it had none.
struct ImagesOutcome {
  graph_korvish_image_report report{};
  std::string error;
};

// A Failure for the failure result (the URI cannot be parsed).
ImagesOutcome run_images(const ImagesJob& job);

// "12 image documents of d.c read: 10 converted, 1 left alone (1 below the
// thresholds), 1 refused".
std::string images_summary(const ImagesJob& job, const graph_korvish_image_report& report);

}  // namespace gk::cli
