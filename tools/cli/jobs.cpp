/*
 * Passes the fields of each job struct to the matching library function and turns its failure
 * codes into a Failure through job_failed. Extraction and graph runs keep a progress line alive in
 * an inner scope around the call, and look at the result only after that scope has closed.
 * Extraction and image runs also hold a DriverLogFilter, which swaps the driver's process-wide log
 * handler and counts how many filters are alive. The C strings handed over point into the job
 * struct, which has to outlive the call.
 */
#include "jobs.h"

#include <mongoc/mongoc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli.h"
#include "corpus_files.h"
#include "graph_korvish.h"
#include "progress.h"

#ifndef GK_BASE_FOLDER
#error "GK_BASE_FOLDER is set by the build (GRAPH_KORVISH_BASE_FOLDER)"
#endif

namespace gk::cli {

namespace {

[[noreturn]] void job_failed(const char* job, std::int32_t result, const char* meaning) {
  throw Failure(std::string(job) + " failed with result " + std::to_string(result) + ": " + meaning);
}

// Has C linkage because the driver, a C library, calls it through a function pointer. A message is
// dropped only when it is a warning and also contains the command name in quotes; an error that
// mentions the command still gets through.
extern "C" void filtered_driver_log(mongoc_log_level_t level, const char* domain,
                                    const char* message, void* data) {
  if (level == MONGOC_LOG_LEVEL_WARNING && std::strstr(message, "\"endSessions\"")) return;
  mongoc_log_default_handler(level, domain, message, data);
}

}  // namespace

namespace {
int driver_log_filters = 0;  // filters alive: the outermost one sets and restores
}  // namespace

DriverLogFilter::DriverLogFilter() {
  // Only the step from 0 to 1 sets the handler, so a filter made while another lives just raises
  // the count.
  if (driver_log_filters++ == 0) mongoc_log_set_handler(filtered_driver_log, nullptr);
}
DriverLogFilter::~DriverLogFilter() {
  // With two filters alive, the first to go takes the count from 2 to 1 and filtering continues;
  // the last one puts the driver's default handler back.
  if (--driver_log_filters == 0) mongoc_log_set_handler(mongoc_log_default_handler, nullptr);
}

// --- extraction ------------------------------------------------------------

const char* ExtractJob::job_name() const {
  switch (kind) {
    case Kind::single: return "text_extract_one_doc_handler";
    case Kind::legacy: return "text_extract_main_handler_old_copy_works";
    // Leaves the switch for the return below, which gives the function a result on every path.
    case Kind::main: break;
  }
  return "text_extract_main_handler";
}

std::string ExtractJob::corpus_file(std::int32_t number) const {
  return kind == Kind::single ? single_corpus_file_name(corpus_prefix, number)
                              : corpus_file_name(corpus_prefix, number);
}

// The watch is created outside the inner scope because last_written() is asked after the job,
// while the progress line that reads its status must be gone by then.
ExtractOutcome run_extract(const ExtractJob& job, bool progress) {
  // The watch also tells, after the job, which file was its last; it only
  // reads the files while a progress line is shown.
  CorpusWatch watch([&job](std::int32_t m) { return job.corpus_file(m); }, job.first_file(),
                    job.kind != ExtractJob::Kind::single && job.append_flag != 0,
                    job.kind == ExtractJob::Kind::single ? 1 : 0);
  std::int32_t result = 0;
  {
    // Locals die in reverse order, so the progress line ends before the filter is lifted, and no
    // dropped warning can break into it.
    DriverLogFilter driver_log;
    ProgressLine line(STDERR_FILENO, progress, [&] { return "extract: " + watch.status(); });
    const char *db = job.db.c_str(), *coll = job.collection.c_str(), *uri = job.uri.c_str(),
               *stop = job.stop_words.c_str(), *prefix = job.corpus_prefix.c_str(),
               *key = job.text_key.c_str();
    switch (job.kind) {
      case ExtractJob::Kind::main:
        result = text_extract_main_handler(db, coll, job.append_flag, uri, stop, prefix, key,
                                           job.file_number, job.token_count);
        break;
      case ExtractJob::Kind::single:
        result = text_extract_one_doc_handler(db, coll, uri, stop, prefix, key);
        break;
      case ExtractJob::Kind::legacy:
        result = text_extract_main_handler_old_copy_works(db, coll, job.append_flag, uri, stop,
                                                          prefix, key, job.file_number,
                                                          job.token_count);
        break;
    }
  }
  std::fflush(stdout);  // the job's own lines first
  // Only -1 and -2 count as failures here; another result is handed on as the token count.
  if (result == -1) job_failed(job.job_name(), result, "the URI cannot be parsed");
  if (result == -2)
    job_failed(job.job_name(), result, "the stop-word list or a corpus file could not be used");
  return {result, watch.last_written()};
}

// --- co-occurrence graph ---------------------------------------------------

const char* GraphJob::job_name() const {
  return numbered ? "graph_builder" : "graph_builder_old_works";
}

std::vector<std::string> GraphJob::corpus_files() const {
  if (!numbered) return {corpus};
  std::vector<std::string> files;
  // Files are numbered from 0, so a file_count of 3 gives numbers 0, 1 and 2. The order is that of
  // the numbers.
  for (std::int32_t m = 0; m < file_count; ++m) files.push_back(corpus_file_name(corpus, m));
  return files;
}

void run_graph(const GraphJob& job, bool progress) {
  std::int32_t result = 0;
  {
    // A missing file counts as empty here: the job names it itself.
    ReadStatus read(progress ? total_size(job.corpus_files(), Missing::counts_empty) : 0);
    ProgressLine line(STDERR_FILENO, progress, [&] { return std::string("graph: ") + read(); });
    const char *corpus = job.corpus.c_str(), *vocabulary = job.vocabulary.c_str(),
               *graph_path = job.graph.c_str();
    // The two jobs share their argument order, but the one-file job gets 0 where graph_builder
    // takes file_count. For either of them a result other than 0 is a failure.
    result = job.numbered
                 ? graph_builder(nullptr, nullptr, corpus, vocabulary, job.file_count,
                                 job.last_file_items, job.row_limit, job.column_limit,
                                 job.vocabulary_count, graph_path)
                 : graph_builder_old_works(nullptr, nullptr, corpus, vocabulary, 0,
                                           job.last_file_items, job.row_limit, job.column_limit,
                                           job.vocabulary_count, graph_path);
  }
  if (result != 0)
    job_failed(job.job_name(), result, "an input could not be read or the graph file written");
}

// --- context table ---------------------------------------------------------

const char* base_folder() { return GK_BASE_FOLDER; }

std::string context_folder(const std::string& account, const std::string& library) {
  // No separator is put after the base folder, so it has to end in '/'. The names go in as given,
  // and nothing here looks whether the folder exists.
  return std::string(base_folder()) + "accounts/main_accounts/" + account + "/" + library +
         "/datasets/ds1_core/";
}

std::int32_t run_context(const ContextJob& job) {
  // BOW_MAX is a global of the library: a value set here stays for later context jobs of the
  // process, and without set_bow_max the current value is kept.
  if (job.set_bow_max) BOW_MAX = job.bow_max;
  std::int32_t result = bow_context_table_main(job.account.c_str(), job.library.c_str(),
                                               job.word_count, job.vocabulary_count);
  // The tool never passes a count of -1, so -1 is the failure result.
  if (result == -1)
    job_failed("bow_context_table_main", result,
               "a refused name, or a file that could not be read or written");
  return result;
}

// --- raster images -----------------------------------------------------------

void run_images(const ImagesJob& job) {
  // Lives to the end of the function, so it covers the whole job; there is no progress line here
  // that would need an inner scope.
  DriverLogFilter driver_log;
  std::int32_t result =
      bulk_image_handler(job.db.c_str(), job.collection.c_str(), job.uri.c_str(),
                         job.image_folder.c_str(), job.cx_threshold, job.cy_threshold);
  if (result != 0) job_failed("bulk_image_handler", result, "the URI cannot be parsed");
}

}  // namespace gk::cli
