// The three extraction jobs. They share one run: load the stop-word list,
// parse the URI, open the corpus writer, query, write each document's markers
// and tokens, report a cursor error, close. They differ only in their filter
// and options, their marker rule, their messages and how the first corpus
// file is opened.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/unique_fd.h"
#include "extract/collection.h"
#include "extract/corpus_writer.h"
#include "graph_korvish.h"
#include "text/stop_words.h"
#include "text/token_pipeline.h"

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
  bool start_file;  // prefix + "bow.txt" headed by the test item, else numbered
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

void print_line(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);  // keeps its place against what follows on stderr
}

void print_error(std::string_view head, std::string_view detail) {
  std::fflush(stdout);
  std::fwrite(head.data(), 1, head.size(), stderr);
  std::fwrite(detail.data(), 1, detail.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// The field's value narrowed to its low 32 bits; 0 when it is not stored as a
// 64-bit integer. False when the field is absent.
bool int_field(const bson_t* doc, const char* key, int32_t* value) {
  int64_t wide;
  if (!int64_field(doc, key, &wide)) return false;
  *value = static_cast<int32_t>(wide);
  return true;
}

// Text of the document, read up to its first NUL as a C string would be; empty
// when the field is absent or not a UTF-8 string.
std::string_view document_text(const bson_t* doc, const char* key) {
  uint32_t length = 0;
  const char* text = utf8_field(doc, key, &length);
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
        if (int_field(doc, "doc_ID", &value) && (!marked_ || value != last_doc_)) mark_document(value);
        if (int_field(doc, "block_ID", &value)) writer_.block_marker(value);
        break;
      case Markers::rising:
        if (int_field(doc, "doc_ID", &value) && value > last_doc_) mark_document(value);
        if (int_field(doc, "vorn_ID", &value)) writer_.legacy_block_marker(value);
        break;
      case Markers::none:
        break;
    }
    // The text is read in place: for_each_token does not modify it, so it
    // gives the tokens that tokenizer would give a copy, all of them.
    text::for_each_token(text, [&](const text::CleanToken& token) {
      if (!stops_.contains(token)) writer_.token(token.view());
    });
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

int32_t corpus_failure(const CorpusWriter& writer) {
  print_error("error: corpus file ", writer.error());
  return kFileFailure;
}

int32_t run(const Source& source, const Rules& rules) {
  int32_t stop_count = text::stop_words_loader(source.stop_words_path);
  if (stop_count < 0) {
    print_error("error: stop-word list ", system_error_text(source.stop_words_path));
    return kFileFailure;
  }
  auto stops = std::make_unique<text::StopSet>(stop_count);

  // The URI is checked before any corpus file is opened, so a bad URI leaves
  // every file as it was.
  CollectionAccess access;
  bson_error_t error;
  if (!access.parse_uri(source.uri_string, &error)) {
    print_line(rules.messages.bad_uri);
    return kBadUri;
  }

  CorpusWriter writer;
  if (!open_first_file(writer, rules.first_file)) return corpus_failure(writer);

  // A client that cannot be had is reported like a cursor that fails at once.
  bool failed = !access.connect(source.db_name, source.collection_name, &error);
  CursorPtr cursor;
  if (!failed) cursor = access.find(rules.filter, rules.opts);

  DocumentWriter documents(rules, source.text_key, *stops, writer);
  if (cursor) {
    const bson_t* doc;
    while (mongoc_cursor_next(cursor.get(), &doc))
      if (!documents.write(doc)) return corpus_failure(writer);
    failed = mongoc_cursor_error(cursor.get(), &error);
  }
  if (failed) {
    print_line(rules.messages.cursor_failed);
    print_error(rules.messages.cursor_detail, error.message);
  }
  if (!writer.close()) return corpus_failure(writer);
  return writer.token_count();
}

}  // namespace
}  // namespace gk::extract

using gk::extract::BsonPtr;
using gk::extract::Markers;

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
  return gk::extract::run(
      {db_name, collection_name, uri_string, stop_words_path, text_key},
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
  return gk::extract::run(
      {db_name, collection_name, uri_string, stop_words_path, text_key},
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
  return gk::extract::run(
      {db_name, collection_name, uri_string, stop_words_path, text_key},
      {.first_file = gk::extract::numbered_file(corpus_prefix, append_flag, file_number, token_count),
       .markers = Markers::rising,
       .start_doc = append_flag,  // also the start document number
       .filter = filter.get(),
       .opts = opts.get(),
       .messages = {"error: graph builder - problem with URI connecting to database. ",
                    "error: graph builder - error with database collection cursor! ",
                    "error: graph builder - database error occurred: "}});
}
