// The three extraction jobs. They share one run: load the stop-word list,
// parse the URI, open the corpus writer, query, write each document's markers
// and tokens, report a cursor error, close. They differ only in their filter
// and options, their marker rule, their messages and how the first corpus
// file is opened.

#include <cstring>
#include <memory>
#include <string_view>

#include "common/message.h"
#include "common/output_policy.h"
#include "common/unique_fd.h"
#include "db/uri_redaction.h"
#include "db/collection.h"
#include "extract/corpus_writer.h"
#include "extract/token_items.h"
#include "text/corpus_names.h"
#include "graph_korvish.h"
#include "text/stop_words.h"

namespace gk::extract {
namespace {

constexpr int32_t kBadUri = -1;
constexpr int32_t kFileFailure = -2;

enum class Markers {
  by_change,  // document marker when doc_ID changes; block marker from block_ID
  none,       // no markers at all
  rising,     // start marker, then one when doc_ID rises; block marker from vorn_ID
};

struct Messages {
  const char* bad_uri;        // standard output
  const char* cursor_failed;  // standard output
  const char* cursor_detail;  // standard error, followed by the driver's message
};

struct FirstFile {
  const char* prefix;
  bool start_file;  // the start file headed by the test item, else numbered
  int32_t file_number;
  int32_t token_count;
  CorpusWriter::Mode mode;
};

// What the caller names: the same for every job.
struct Source {
  const char* db_name;
  const char* collection_name;
  const char* uri_string;
  const char* stop_words_path;
  const char* text_key;
};

// What sets the jobs apart.
struct Rules {
  FirstFile first_file;
  Markers markers;
  int32_t start_doc = 0;  // Markers::rising only
  const bson_t* filter;
  const bson_t* opts = nullptr;
  Messages messages;
};

FirstFile numbered_file(const char* prefix, int32_t append_flag, int32_t file_number,
                        int32_t token_count) {
  return {prefix, false, file_number, token_count,
          append_flag == 0 ? CorpusWriter::Mode::write : CorpusWriter::Mode::append};
}

// The field's value narrowed to its low 32 bits (0 when it is no integer).
// False when the field is absent.
bool int32_field_narrowed(const bson_t* doc, const char* key, int32_t* value) {
  int64_t wide;
  if (!db::integer_field(doc, key, &wide)) return false;
  *value = static_cast<int32_t>(wide);
  return true;
}

// Text of the document, read up to its first NUL as a C string would be; empty
// when the field is absent or not a UTF-8 string.
std::string_view document_text(const bson_t* doc, const char* key) {
  uint32_t length = 0;
  const char* text = db::utf8_field(doc, key, &length);
  if (!text) return {};
  return std::string_view(text, strnlen(text, length));
}

class DocumentWriter {
 public:
  DocumentWriter(const Rules& rules, const char* text_key, const text::StopSet& stops,
                 CorpusWriter& writer)
      : rules_(rules), text_key_(text_key), stops_(stops), writer_(writer) {
    if (rules_.markers == Markers::rising) mark_document(rules_.start_doc);
  }

  // False once a corpus write has failed.
  bool write(const bson_t* doc) {
    std::string_view text = document_text(doc, text_key_);
    int32_t value;
    switch (rules_.markers) {
      case Markers::by_change:
        if (int32_field_narrowed(doc, "doc_ID", &value) && (!marked_ || value != last_doc_)) mark_document(value);
        if (int32_field_narrowed(doc, "block_ID", &value)) writer_.block_marker(value);
        break;
      case Markers::rising:
        if (int32_field_narrowed(doc, "doc_ID", &value) && value > last_doc_) mark_document(value);
        if (int32_field_narrowed(doc, "vorn_ID", &value)) writer_.legacy_block_marker(value);
        break;
      case Markers::none:
        break;
    }
    write_token_items(text, stops_, writer_);
    return writer_.ok();
  }

 private:
  void mark_document(int32_t value) {
    writer_.doc_marker(value);
    last_doc_ = value;
    marked_ = true;
  }

  const Rules& rules_;
  const char* text_key_;
  const text::StopSet& stops_;
  CorpusWriter& writer_;
  bool marked_ = false;
  int32_t last_doc_ = 0;
};

bool open_first_file(CorpusWriter& writer, const FirstFile& f) {
  if (f.start_file) return writer.open_start_file(f.prefix);
  return writer.open(f.prefix, f.file_number, f.token_count, f.mode);
}

std::string first_path(const FirstFile& f) {
  return f.start_file ? text::start_corpus_file(f.prefix) : text::numbered_corpus_file(f.prefix, f.file_number);
}

int32_t corpus_failure(const std::string& path_and_reason) {
  msg::fail(msg::Stream::err, "error: corpus file " + path_and_reason);
  return kFileFailure;
}
int32_t corpus_failure(const CorpusWriter& writer) { return corpus_failure(writer.error()); }

// The cursor error's two lines: the job's own words on standard output, the
// driver's reason (secrets of the URI hidden) on standard error.
void report_cursor_error(const Messages& m, const bson_error_t& error, const char* uri) {
  msg::fail(msg::Stream::out, m.cursor_failed);
  msg::fail(msg::Stream::err, std::string(m.cursor_detail) +
                                  msg::one_line(db::redact(error.message, uri)));
}

// The first document, or none: the server is reached and the first batch
// read before any corpus file is opened, so that a server that cannot be
// reached, refuses the login or fails the query costs no corpus.
struct FirstBatch {
  db::CursorPtr cursor;
  const bson_t* first = nullptr;
  bool failed = false;
  bson_error_t error{};
};

FirstBatch query(db::CollectionAccess& access, const Source& source, const Rules& rules) {
  FirstBatch b;
  if (!access.connect(source.db_name, source.collection_name, &b.error)) {
    b.failed = true;
    return b;
  }
  b.cursor = access.find(rules.filter, rules.opts);
  if (!mongoc_cursor_next(b.cursor.get(), &b.first)) {
    b.first = nullptr;
    b.failed = mongoc_cursor_error(b.cursor.get(), &b.error);
  }
  return b;
}

const char* null_argument(const Source& source, const FirstFile& file) {
  if (!source.db_name) return "db_name";
  if (!source.collection_name) return "collection_name";
  if (!source.stop_words_path) return "stop_words_path";
  if (!file.prefix) return "corpus_prefix";
  if (!source.text_key) return "text_key";
  return nullptr;
}

// The corpus files of the last extraction job, for
// graph_korvish_last_corpus_files.
graph_korvish_corpus_files last_files{};

// Records what the writer opened when the job ends, however it ends.
struct FilesRecord {
  const CorpusWriter& writer;
  ~FilesRecord() {
    last_files.files = writer.files_opened();
    last_files.first = writer.files_opened() > 0 ? writer.first_number() : 0;
    last_files.last = writer.files_opened() > 0 ? writer.last_number() : 0;
  }
};

int32_t run(const char* job, const Source& source, const Rules& rules) {
  last_files = {};
  if (!source.uri_string) {
    msg::null_argument(job, "uri_string");
    return kBadUri;
  }
  if (const char* what = null_argument(source, rules.first_file)) {
    msg::null_argument(job, what);
    return kFileFailure;
  }
  output::Refusal unreadable;
  int32_t stop_count = text::stop_words_loader(source.stop_words_path, &unreadable);
  if (stop_count < 0) {
    msg::fail(msg::Stream::err, "error: stop-word list " + output::describe(source.stop_words_path, unreadable));
    return kFileFailure;
  }
  auto stops = std::make_unique<text::StopSet>(stop_count);

  // The URI is checked before any corpus file is opened, so a bad URI leaves
  // every file as it was.
  db::CollectionAccess access;
  bson_error_t error;
  if (!access.parse_uri(source.uri_string, &error)) {
    msg::fail(msg::Stream::out, rules.messages.bad_uri);
    return kBadUri;
  }
  // The first corpus file is checked before the read, which may be long (a
  // server that sorts a large collection first): a folder that is missing
  // or closed, or another job writing the file, fails now, touching
  // nothing.
  const std::string first = first_path(rules.first_file);
  if (output::Refusal why = output::check_in_place(first)) return corpus_failure(output::describe(first, why));
  FirstBatch batch = query(access, source, rules);
  if (batch.failed) {
    // Nothing was read: the corpus stays as it was, and the count is the
    // one the job was given.
    report_cursor_error(rules.messages, batch.error, source.uri_string);
    return rules.first_file.start_file ? 0 : rules.first_file.token_count;
  }

  CorpusWriter writer;
  const FilesRecord record{writer};
  if (!open_first_file(writer, rules.first_file)) return corpus_failure(writer);
  if (writer.repaired_bytes() > 0)
    msg::note(msg::Stream::err, "note: corpus file " + msg::shown_path(writer.path()) + ": " +
                                    std::to_string(writer.repaired_bytes()) +
                                    " bytes of an item that an interrupted writer left unfinished were removed "
                                    "before appending");

  DocumentWriter documents(rules, source.text_key, *stops, writer);
  for (const bson_t* doc = batch.first; doc;) {
    if (!documents.write(doc)) return corpus_failure(writer);
    if (!mongoc_cursor_next(batch.cursor.get(), &doc)) doc = nullptr;
  }
  if (mongoc_cursor_error(batch.cursor.get(), &error)) report_cursor_error(rules.messages, error, source.uri_string);
  if (!writer.close()) return corpus_failure(writer);
  return writer.token_count();
}

int32_t run_guarded(const char* job, const Source& source, const Rules& rules) noexcept {
  return msg::guarded(job, kFileFailure, [&] { return run(job, source, rules); });
}

}  // namespace
}  // namespace gk::extract

using gk::db::BsonPtr;
using gk::extract::Markers;

extern "C" void graph_korvish_last_corpus_files(graph_korvish_corpus_files* files) {
  if (files) *files = gk::extract::last_files;
}

extern "C" int32_t text_extract_main_handler(const char* db_name, const char* collection_name,
                                             int32_t append_flag, const char* uri_string,
                                             const char* stop_words_path, const char* corpus_prefix,
                                             const char* text_key, int32_t file_number,
                                             int32_t token_count) {
  BsonPtr filter(BCON_NEW("$and", "[",                                 //
                          "{", "graph_status", BCON_UTF8("false"), "}",  //
                          "{", "content_type", BCON_UTF8("text"), "}",   //
                          "]"));
  BsonPtr opts(BCON_NEW("sort", "{", "doc_ID", BCON_INT32(1), "}", "allowDiskUse", BCON_BOOL(true)));
  return gk::extract::run_guarded(
      "text_extract_main_handler", {db_name, collection_name, uri_string, stop_words_path, text_key},
      {.first_file = gk::extract::numbered_file(corpus_prefix, append_flag, file_number, token_count),
       .markers = Markers::by_change,
       .filter = filter.get(),
       .opts = opts.get(),
       .messages = {"error: graph bow_builder - problem with URI connection to database. ",
                    "error: graph builder - database retrieval problem. ",
                    "error: database error occurred: "}});
}

extern "C" int32_t text_extract_one_doc_handler(const char* db_name, const char* collection_name,
                                                const char* uri_string, const char* stop_words_path,
                                                const char* corpus_prefix, const char* text_key) {
  BsonPtr filter(BCON_NEW("$and", "[",                                       //
                          "{", "content_type", BCON_UTF8("text"), "}",         //
                          "{", "doc_ID", "{", "$gt", BCON_INT64(0), "}", "}",  //
                          "]"));
  return gk::extract::run_guarded(
      "text_extract_one_doc_handler", {db_name, collection_name, uri_string, stop_words_path, text_key},
      {.first_file = {corpus_prefix, true, 0, 0, gk::extract::CorpusWriter::Mode::write},
       .markers = Markers::none,
       .filter = filter.get(),
       .messages = {"error: graph builder - problem with URI database connection. ",
                    "error: graph builder - database cursor problem. ",
                    "error: database cursor error occurred: "}});
}

extern "C" int32_t text_extract_main_handler_old_copy_works(
    const char* db_name, const char* collection_name, int32_t append_flag, const char* uri_string,
    const char* stop_words_path, const char* corpus_prefix, const char* text_key,
    int32_t file_number, int32_t token_count) {
  BsonPtr filter(BCON_NEW("initialization_status", BCON_UTF8("false")));
  BsonPtr opts(BCON_NEW("sort", "{", "doc_ID", BCON_INT32(1), "}"));
  return gk::extract::run_guarded(
      "text_extract_main_handler_old_copy_works", {db_name, collection_name, uri_string, stop_words_path, text_key},
      {.first_file = gk::extract::numbered_file(corpus_prefix, append_flag, file_number, token_count),
       .markers = Markers::rising,
       .start_doc = append_flag,  // also the start document number
       .filter = filter.get(),
       .opts = opts.get(),
       .messages = {"error: graph builder - problem with URI connecting to database. ",
                    "error: graph builder - error with database collection cursor! ",
                    "error: graph builder - database error occurred: "}});
}
