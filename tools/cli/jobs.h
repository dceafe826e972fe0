#pragma once
// The library's jobs as the tool runs them: the arguments of each job in one
// struct, progress watched from the tool's own thread while the job runs on
// the main thread, and failure results turned into a Failure that names the
// job, its result and what the result means (exit status 1). The job's own
// messages reach standard output and standard error unchanged.

#include <cstdint>
#include <string>
#include <vector>

namespace gk::cli {

// While one lives, the driver's warning that the server has no endSessions
// command (FerretDB, the project's test server, has none) is dropped: it
// comes at the end of every connection, says nothing about the job and
// would break into the progress line. Every other driver message passes.
class DriverLogFilter {
 public:
  DriverLogFilter();
  ~DriverLogFilter();
  DriverLogFilter(const DriverLogFilter&) = delete;
  DriverLogFilter& operator=(const DriverLogFilter&) = delete;
};

// --- extraction ------------------------------------------------------------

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
  // Corpus file m as this job names it.
  std::string corpus_file(std::int32_t number) const;
  std::int32_t first_file() const { return kind == Kind::single ? 0 : file_number; }
};

struct ExtractOutcome {
  std::int32_t tokens = 0;     // the job's result: token items in the last corpus file
  std::int32_t last_file = 0;  // number of the last corpus file written
};

ExtractOutcome run_extract(const ExtractJob& job, bool progress);

// --- co-occurrence graph ---------------------------------------------------

// The item limit that reads a whole corpus file: the jobs' cap.
inline constexpr std::int32_t kWholeFile = 10'000'000;

struct GraphJob {
  bool numbered = true;  // graph_builder over numbered files, else graph_builder_old_works
  std::string corpus;    // corpus prefix, or the one corpus file named in full
  std::string vocabulary, graph;
  std::int32_t file_count = 1;                // numbered files only
  std::int32_t last_file_items = kWholeFile;  // item_count of the one file
  std::int32_t row_limit = 0, column_limit = 0, vocabulary_count = 0;

  const char* job_name() const;
  std::vector<std::string> corpus_files() const;
};

void run_graph(const GraphJob& job, bool progress);

// --- context table ---------------------------------------------------------

// The library's base folder, fixed when it was built (ends in '/').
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

// The job's result: the sample items it used.
std::int32_t run_context(const ContextJob& job);

// --- raster images -----------------------------------------------------------

struct ImagesJob {
  std::string db, collection, uri, image_folder;
  std::int32_t cx_threshold = 0, cy_threshold = 0;
};

void run_images(const ImagesJob& job);

}  // namespace gk::cli
