#pragma once
// Loads the Brown corpus sample (scripts/fetch-sample.sh) into a collection,
// one document per paragraph, for tests, benchmarks and the demo.

#include <cstddef>
#include <cstdint>
#include <string>

namespace gk::tools {

// A paragraph a document is what the extraction jobs' markers are for; a
// file a document holds the same text in a thirtieth of the documents, which
// is what a server's cost goes by. Jobs without markers give the same corpus
// from either: the paragraphs are joined by one blank, and only blanks split.
enum class SampleShape { paragraphs, files };

struct SampleLoad {
  int64_t files = 0;
  int64_t documents = 0;
};

// Replaces the collection's contents (it is dropped first) with one document
// per line of the sample's files (paragraphs) or one per file (files), in the
// order of files.txt:
//   doc_ID    64-bit integer, the file's number from 1
//   block_ID  64-bit integer, the paragraph's number from 1 within its file
//             (files: 1)
//   text      the paragraph (files: the file's paragraphs joined by a blank)
//   content_type "text", graph_status "false"
// max_files 0 loads every file, otherwise the first max_files. Initialises
// the driver if nobody has. False with *error set when a file cannot be read
// or the server refuses.
bool load_sample(const std::string& uri, const std::string& db, const std::string& collection,
                 const std::string& sample_dir, std::size_t max_files, SampleLoad* loaded,
                 std::string* error, SampleShape shape = SampleShape::paragraphs);

}  // namespace gk::tools
