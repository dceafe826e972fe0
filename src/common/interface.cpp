// The library's own additions to the interface: the last job's message, the
// meaning of a job's result, and the version. Kept apart from the message
// maker, which the library's hosts share (gk_support) without these names.

#include <cstring>

#include "common/message.h"
#include "graph_korvish.h"

namespace {

// What each failure result of each job means: the one table, which the tool
// and the Python package read through graph_korvish_result_text.
struct ResultText {
  const char* job;
  int32_t result;
  const char* text;
};

constexpr char kBadUri[] = "the URI cannot be parsed";
constexpr char kExtractionFiles[] = "the stop-word list or a corpus file could not be used";
constexpr char kGraphFiles[] = "an input could not be read or the graph file written";
constexpr char kVocabularyFiles[] = "a corpus file could not be read or the vocabulary file written";

constexpr ResultText kResultTexts[] = {
    {"text_extract_main_handler", -1, kBadUri},
    {"text_extract_main_handler", -2, kExtractionFiles},
    {"text_extract_one_doc_handler", -1, kBadUri},
    {"text_extract_one_doc_handler", -2, kExtractionFiles},
    {"text_extract_main_handler_old_copy_works", -1, kBadUri},
    {"text_extract_main_handler_old_copy_works", -2, kExtractionFiles},
    {"graph_builder", -1, kGraphFiles},
    {"graph_builder_old_works", -1, kGraphFiles},
    {"bow_context_table_main", -1, "a refused name, or a file that could not be read or written"},
    {"bulk_image_handler", 1, kBadUri},
    {"graph_korvish_vocabulary", -1, kVocabularyFiles},
    {"graph_korvish_vocabulary_numbered", -1, kVocabularyFiles},
    {"graph_korvish_count_corpus_files", -1, "a corpus file or the vocabulary could not be read"},
    {"graph_korvish_count_corpus_file_part", -1, "a corpus file or the vocabulary could not be read"},
    {"graph_korvish_job_pieces", -1, "a pointer is NULL or the capacity is negative"},
    {"graph_korvish_share_count_part", -1, "a corpus file or the vocabulary could not be read"},
    {"graph_korvish_share_take", -1, "a pointer is NULL or the capacity is negative"},
    {"graph_korvish_prepare_counts", -1, "the block is not within the matrix"},
    {"graph_korvish_add_counts", -1, "an entry lies outside the matrix or has a negative count"},
};

}  // namespace

extern "C" const char* graph_korvish_last_error(void) { return gk::msg::last_error(); }

extern "C" const char* graph_korvish_result_text(const char* job, int32_t result) {
  if (!job) return nullptr;
  for (const ResultText& entry : kResultTexts)
    if (entry.result == result && std::strcmp(entry.job, job) == 0) return entry.text;
  return nullptr;
}

extern "C" int graph_korvish_version(void) { return GRAPH_KORVISH_VERSION_NUMBER; }
