#pragma once
// Texts into a collection in the form the extraction jobs select, as the
// Python package's load_texts writes them: a doc_ID a text, a document a
// paragraph, in ordered batches of whole texts.
//
//   {"doc_ID": N, "block_ID": 1, 2, ... (both 64-bit integers),
//    "text": "<the paragraph, its white space one blank>",
//    "content_type": "text", "graph_status": "false",
//    "source": "<file name>" for a text file, a JSON line's other fields}

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jobs/texts.h"

namespace gk::cli {

struct LoadJob {
  std::string uri, db, collection;
  // Folders (their .txt files, below them too, in order of their relative
  // names), text files, JSON lines files (.jsonl, .ndjson), in this order.
  std::vector<std::string> paths;
  Paragraphs paragraphs = Paragraphs::blank_lines;
  Encoding encoding = Encoding::utf8_sig;
  std::string encoding_name = "utf-8-sig";  // as given, for messages
  bool replace = false;                     // drop the collection first
  // The doc_ID of the first text without one; nullopt: one above the
  // largest in the collection (1 when it holds none).
  std::optional<std::int64_t> first_doc_id;
  std::int64_t batch_size = 1000;  // documents a write (a text's documents go in one)
};

struct LoadOutcome {
  std::int64_t texts = 0, documents = 0, skipped = 0;
  std::optional<std::int64_t> first_doc_id, last_doc_id;
};

// "N texts loaded as M documents (doc_ID a to b)", with ", K without a word
// skipped" when some were; "no text loaded" when none was.
std::string load_summary(const LoadOutcome& done);

// Loads the texts. A Failure when an input cannot be read or is refused (a
// NUL in a text, bytes that are not text of the encoding, a doc_ID given
// twice or outside 1 .. 2^31 - 1, a JSON line that is no object or sets a
// field the load sets itself) or the server fails: the batches before it
// stay, and the line ends with what they hold.
LoadOutcome run_load(const LoadJob& job);

}  // namespace gk::cli
