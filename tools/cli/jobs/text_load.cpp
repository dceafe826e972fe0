/*
 * Loads texts from plain files, folders and JSON-lines files into a MongoDB collection, one
 * document for each block a text is split into. for_each_text turns a path into Text records and
 * hands them one by one to Loader::add, which checks them, settles their doc_ID and queues their
 * documents; flush() writes the queue. Reading and writing take turns, so a failure on a late
 * input leaves earlier batches stored. The Tally counts texts and documents only once they are
 * written, and it is locked because the interrupt's line reads it from another thread.
 */
#include "jobs/text_load.h"

#include <mongoc/mongoc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>

#include "db/collection.h"
#include "db/driver_log.h"
#include "db/uri_redaction.h"
#include "frame/cli.h"
#include "frame/interrupt.h"
#include "frame/progress.h"

namespace gk::cli {

namespace fs = std::filesystem;

namespace {

// The jobs read doc_ID as an integer narrowed to 32 bits.
constexpr std::int64_t kLargestId = INT32_MAX;
// The fields the load writes itself: a JSON line cannot set them.
constexpr const char* kReserved[] = {"_id", "block_ID", "content_type", "graph_status"};

// One text as an input gives it.
struct Text {
  // A doc_ID of the wrong type is recorded as other, not refused while reading, because add()
  // first skips a text without blocks and only then looks at the id.
  enum class Id { none, integer, other } id = Id::none;
  std::int64_t doc_id = 0;
  std::string id_shown;  // Id::other: the value as a message shows it
  std::string text;
  db::BsonPtr fields;  // copied after the load's own
  std::string where;   // for messages
};

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // Inserting an empty file's buffer sets the fail bit of bytes, not of in. The test below looks
  // at in alone, so an empty file gives "" and no error.
  if (in) bytes << in.rdbuf();
  if (!in || in.bad()) throw Failure(path + ": " + std::strerror(errno));
  return std::move(bytes).str();
}

std::string decoded_file(const std::string& path, const LoadJob& job) {
  std::string text;
  std::size_t bad = 0;
  if (!decode_text(read_whole(path), job.encoding, &text, &bad))
    throw Failure(path + ": not " + job.encoding_name + " text at byte " + std::to_string(bad) +
                  ": give its encoding (--encoding)");
  return text;
}

// The field that tells where a text came from: the file name for a single file, the path relative
// to the folder for a file found in one.
db::BsonPtr source_field(const std::string& source) {
  db::BsonPtr fields(bson_new());
  bson_append_utf8(fields.get(), "source", 6, source.data(), static_cast<int>(source.size()));
  return fields;
}

// A value of a JSON line's doc_ID that is no integer, roughly as Python
// shows it.
std::string shown_value(const bson_iter_t& iter) {
  switch (bson_iter_type(&iter)) {
    case BSON_TYPE_BOOL: return bson_iter_bool(&iter) ? "True" : "False";
    case BSON_TYPE_DOUBLE: {
      std::ostringstream s;
      s << bson_iter_double(&iter);
      return s.str();
    }
    case BSON_TYPE_UTF8: return "'" + std::string(bson_iter_utf8(&iter, nullptr)) + "'";
    case BSON_TYPE_ARRAY: return "a list";
    default: return "an object";
  }
}

// Splits a record into the parts the load handles itself (text and doc_ID) and the rest, which is
// copied as it stands. The strings are copied out, so the Text does not depend on record after the
// call.
Text from_json_line(const bson_t* record, const std::string& where) {
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, record, "text") || !BSON_ITER_HOLDS_UTF8(&iter))
    throw Failure(where + ": a JSON object of a text needs a str 'text'");
  // add() appends the record's fields after its own with bson_concat, which does not merge equal
  // keys: a reserved key let through would stand twice in the document.
  for (const char* key : kReserved)
    if (bson_has_field(record, key)) throw Failure(where + ": " + key + " is set by the load, not by a text");
  Text t;
  t.where = where;
  std::uint32_t length = 0;
  const char* text = bson_iter_utf8(&iter, &length);
  t.text.assign(text, length);
  t.fields.reset(bson_new());
  // The iterator stands on "text" after the search above, so it is started again to visit every
  // key.
  bson_iter_init(&iter, record);
  while (bson_iter_next(&iter)) {
    const std::string key = bson_iter_key(&iter);
    if (key == "text") continue;
    // doc_ID is kept out of fields because add() writes it, either this value or the next free
    // one.
    if (key != "doc_ID") {
      bson_append_iter(t.fields.get(), nullptr, 0, &iter);
      continue;
    }
    if (BSON_ITER_HOLDS_INT32(&iter) || BSON_ITER_HOLDS_INT64(&iter)) {
      t.id = Text::Id::integer;
      t.doc_id = bson_iter_as_int64(&iter);
    } else if (!BSON_ITER_HOLDS_NULL(&iter)) {  // null: none given
      t.id = Text::Id::other;
      t.id_shown = shown_value(iter);
    }
  }
  return t;
}

// Calls take with each text of path, in order.
void for_each_text(const std::string& path, const LoadJob& job, const std::function<void(Text&&)>& take) {
  std::error_code ec;
  // An error here counts as "not a folder": the path then goes on as a file, and reading it
  // reports the trouble.
  if (fs::is_directory(path, ec)) {
    // Its .txt files below it (links to files too; links to folders are not
    // followed), in order of their relative names' parts.
    std::vector<fs::path> files;
    fs::recursive_directory_iterator walk(path, ec), end;
    for (; !ec && walk != end; walk.increment(ec)) {
      const fs::path& p = walk->path();
      const std::string name = p.filename().string();
      if (name.size() >= 4 && name.ends_with(".txt") && fs::is_regular_file(p, ec)) files.push_back(p);
      // A file whose type cannot be read is passed over. Its error must be cleared, or it would be
      // taken for a failure of the walk itself; an error from increment() still ends the loop and
      // is thrown below.
      ec.clear();
    }
    if (ec) throw Failure(path + ": " + ec.message());
    // Texts without an id are numbered in the order they arrive, so the order must not depend on
    // how the file system lists a folder. Comparing part by part puts "a/z.txt" before
    // "a-b/x.txt"; comparing whole names would reverse them, as '-' sorts before '/'.
    std::vector<std::pair<std::vector<std::string>, fs::path>> ordered;
    for (const auto& p : files) {
      std::vector<std::string> parts;
      for (const auto& part : p.lexically_relative(path)) parts.push_back(part.string());
      ordered.emplace_back(std::move(parts), p);
    }
    std::sort(ordered.begin(), ordered.end());
    for (const auto& [parts, p] : ordered) {
      Text t;
      t.where = p.string();
      t.text = decoded_file(t.where, job);
      t.fields = source_field(p.lexically_relative(path).generic_string());
      take(std::move(t));
    }
    return;
  }
  std::string suffix = fs::path(path).extension().string();
  std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
  if (suffix == ".jsonl" || suffix == ".ndjson") {
    const std::string text = decoded_file(path, job);
    std::size_t number = 0;
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string_view line(text.data() + start, end - start);
      // The number and the next start are both settled before a blank line is skipped: messages
      // then give the file's own line number, and the loop moves on.
      ++number;
      start = end + 1;
      if (only_space(line)) continue;
      const std::string where = path + ":" + std::to_string(number);
      std::string why;
      db::BsonPtr record = parse_json_object(line, &why);
      if (!record) throw Failure(where + ": not a JSON object: " + why);
      take(from_json_line(record.get(), where));
    }
    return;
  }
  Text t;
  t.where = path;
  t.text = decoded_file(path, job);
  t.fields = source_field(fs::path(path).filename().string());
  take(std::move(t));
}

// The counts, as the interrupt's line reads them from its own thread.
class Tally {
 public:
  LoadOutcome now() const {
    std::lock_guard lock(mutex_);
    return done_;
  }
  void text_written(std::int64_t doc_id, std::int64_t documents) {
    std::lock_guard lock(mutex_);
    ++done_.texts;
    done_.documents += documents;
    // Ids can arrive in any order, so these are the smallest and the largest, not the first and
    // last written. value_or lets the first text set both.
    done_.first_doc_id = std::min(done_.first_doc_id.value_or(doc_id), doc_id);
    done_.last_doc_id = std::max(done_.last_doc_id.value_or(doc_id), doc_id);
  }
  // For the stored part of a text that was cut by a failed write: its documents count, the text
  // does not.
  void documents_written(std::int64_t n) {
    std::lock_guard lock(mutex_);
    done_.documents += n;
  }
  void skipped() {
    std::lock_guard lock(mutex_);
    ++done_.skipped;
  }

 private:
  mutable std::mutex mutex_;
  LoadOutcome done_;
};

class Loader {
 public:
  // Keeps a reference to job, which must outlive the Loader.
  explicit Loader(const LoadJob& job) : job_(job), where_(job.db + "." + job.collection) {}

  LoadOutcome run() {
    // The note calls back into this object for the counts so far, so it lives no longer than
    // run().
    InterruptNote note([this] { return load_summary(tally_.now()) + " before the interrupt"; });
    try {
      load();
    } catch (const Failure& e) {
      throw Failure(std::string(e.what()) + " (" + load_summary(tally_.now()) + " before the failure)");
    }
    return tally_.now();
  }

 private:
  void load() {
    mongoc_init();
    bson_error_t error{};
    db::UriPtr uri(mongoc_uri_new_with_error(job_.uri.c_str(), &error));
    if (!uri) fail(error.message);
    client_.reset(mongoc_client_new_from_uri_with_error(uri.get(), &error));
    if (!client_) fail(error.message);
    collection_.reset(mongoc_client_get_collection(client_.get(), job_.db.c_str(), job_.collection.c_str()));
    constexpr std::uint32_t kNamespaceNotFound = 26;
    // A collection that does not exist yet is no failure for a replace. The drop comes before
    // largest_id(), so a replaced collection is numbered from 1 unless the job gives a first id.
    if (job_.replace && !mongoc_collection_drop(collection_.get(), &error) && error.code != kNamespaceNotFound)
      fail(error.message);
    next_id_ = job_.first_doc_id ? *job_.first_doc_id : largest_id() + 1;
    for (const std::string& path : job_.paths) for_each_text(path, job_, [this](Text&& t) { add(std::move(t)); });
    // Writes the last batch, which may be smaller than batch_size. When add() throws, this is not
    // reached, and the texts still queued are neither stored nor counted.
    flush();
  }

  // Failures inside load(); run() adds what was written before them.
  [[noreturn]] void fail(const std::string& reason) const {
    throw Failure(where_ + ": " + db::redact(reason, job_.uri));
  }
  [[noreturn]] static void refuse(const std::string& what) { throw Failure(what); }

  std::int64_t largest_id() const {
    // Only integer ids are looked at: MongoDB sorts strings after numbers, so in descending order
    // a doc_ID stored as a string would otherwise come first and hide the largest number.
    db::BsonPtr filter(BCON_NEW("doc_ID", "{", "$type", "[", BCON_UTF8("int"), BCON_UTF8("long"), "]", "}"));
    db::BsonPtr opts(BCON_NEW("sort", "{", "doc_ID", BCON_INT32(-1), "}", "limit", BCON_INT64(1), "projection",
                              "{", "doc_ID", BCON_INT32(1), "}"));
    db::CursorPtr cursor(mongoc_collection_find_with_opts(collection_.get(), filter.get(), opts.get(), nullptr));
    const bson_t* doc = nullptr;
    std::int64_t top = 0;
    if (mongoc_cursor_next(cursor.get(), &doc)) db::integer_field(doc, "doc_ID", &top);
    bson_error_t error;
    // mongoc_cursor_next gives false both for no match and for an error. Without this check a
    // failed query would look like an empty collection, and numbering would start again at 1.
    if (mongoc_cursor_error(cursor.get(), &error)) fail(error.message);
    return top;
  }

  static std::int64_t checked_id(std::int64_t id, const std::string& where) {
    if (id < 1 || id > kLargestId)
      refuse(where + ": doc_ID " + std::to_string(id) + " is outside 1 .. " + std::to_string(kLargestId) +
             " (the jobs read 32 bits)");
    return id;
  }

  void add(Text&& t) {
    if (t.text.find('\0') != std::string::npos)
      refuse(t.where + ": the text holds a NUL, where the jobs would stop reading it");
    const std::vector<std::string> blocks = split_paragraphs(t.text, job_.paragraphs);
    // Skipped before any id is settled, so a text without blocks uses up no number and its doc_ID
    // is not checked.
    if (blocks.empty()) {
      tally_.skipped();
      return;
    }
    if (t.id == Text::Id::other) refuse(t.where + ": doc_ID " + t.id_shown + " is not an int");
    // next_id_ has 64 bits, so after a text with id 2147483647 it becomes 2147483648 and the next
    // text without an id is refused here, not wrapped round.
    const std::int64_t doc_id = checked_id(t.id == Text::Id::integer ? t.doc_id : next_id_, t.where);
    if (!used_.insert(doc_id).second) refuse(t.where + ": doc_ID " + std::to_string(doc_id) + " is given twice");
    // Never goes back: with 5 next, a given id of 9 makes it 10, and a later given id of 3 leaves
    // it at 10.
    next_id_ = std::max(next_id_, doc_id + 1);
    for (std::size_t number = 1; number <= blocks.size(); ++number) {
      db::BsonPtr doc(bson_new());
      BSON_APPEND_INT64(doc.get(), "doc_ID", doc_id);
      BSON_APPEND_INT64(doc.get(), "block_ID", static_cast<std::int64_t>(number));
      const std::string& block = blocks[number - 1];
      bson_append_utf8(doc.get(), "text", 4, block.data(), static_cast<int>(block.size()));
      BSON_APPEND_UTF8(doc.get(), "content_type", "text");
      BSON_APPEND_UTF8(doc.get(), "graph_status", "false");
      // Copies the fields, so each block of the text carries the same ones.
      bson_concat(doc.get(), t.fields.get());
      pending_.push_back(std::move(doc));
    }
    pending_texts_.emplace_back(doc_id, static_cast<std::int64_t>(blocks.size()));
    // Whole texts a write: a failure leaves no text half-written.
    if (static_cast<std::int64_t>(pending_.size()) >= job_.batch_size) flush();
  }

  // Counts the first `written` documents of pending as loaded; what a text
  // cut there holds, or "".
  std::string count(std::int64_t written) {
    // With doc_ID 7 holding 3 documents, doc_ID 8 holding 2 and 4 written, 7 counts as a whole
    // text and the result says that 8 holds 1 of its 2. With 3 written the cut falls between the
    // texts, and the result is "".
    for (const auto& [doc_id, documents] : pending_texts_) {
      if (written < documents) {
        tally_.documents_written(written);
        return written ? "; doc_ID " + std::to_string(doc_id) + " holds " + std::to_string(written) + " of its " +
                             std::to_string(documents) + " documents"
                       : "";
      }
      written -= documents;
      tally_.text_written(doc_id, documents);
    }
    return "";
  }

  void flush() {
    if (pending_.empty()) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"  // bson_t's alignment; the pointers alone are stored
    std::vector<const bson_t*> docs;
#pragma GCC diagnostic pop
    // The pointers are borrowed from pending_, which must stay untouched until the insert has
    // returned.
    for (const auto& d : pending_) docs.push_back(d.get());
    db::BsonPtr opts(BCON_NEW("ordered", BCON_BOOL(true)));
    bson_t reply;
    bson_error_t error{};
    const bool ok = mongoc_collection_insert_many(collection_.get(), docs.data(), docs.size(), opts.get(), &reply,
                                                  &error);
    // The copy is owned by a smart pointer, so the reply is freed even when fail() throws below.
    db::BsonPtr owned_reply(bson_copy(&reply));
    bson_destroy(&reply);
    if (!ok) {
      // An ordered write stops at the first refused document; those before
      // it are stored.
      std::int64_t inserted = 0;
      // The count is looked for under two names; if neither is there, inserted stays 0 and nothing
      // of this batch is counted.
      if (!db::integer_field(owned_reply.get(), "insertedCount", &inserted))
        db::integer_field(owned_reply.get(), "nInserted", &inserted);
      std::string reason = error.message;
      bson_iter_t iter, first;
      // The first write error's own message, where there is one, takes the place of the general
      // one.
      if (bson_iter_init_find(&iter, owned_reply.get(), "writeErrors") && BSON_ITER_HOLDS_ARRAY(&iter) &&
          bson_iter_recurse(&iter, &first) && bson_iter_next(&first) && BSON_ITER_HOLDS_DOCUMENT(&first)) {
        bson_iter_t message;
        if (bson_iter_recurse(&first, &message) && bson_iter_find(&message, "errmsg") && BSON_ITER_HOLDS_UTF8(&message))
          reason = bson_iter_utf8(&message, nullptr);
      }
      // Must come before fail(): run() adds the Tally's summary to the failure, and that has to
      // include what this batch stored.
      const std::string cut = count(inserted);
      fail(reason + cut);
    }
    count(static_cast<std::int64_t>(pending_.size()));
    pending_.clear();
    pending_texts_.clear();
  }

  const LoadJob& job_;
  const std::string where_;
  // The filter outlives the client, whose end FerretDB answers with a warning.
  db::DriverLogFilter driver_log_;
  // Declared before collection_ so that it is destroyed after it: a collection handle must not
  // outlive its client.
  db::ClientPtr client_;
  db::CollectionPtr collection_;
  Tally tally_;
  std::int64_t next_id_ = 1;
  std::set<std::int64_t> used_;
  std::vector<db::BsonPtr> pending_;
  // In the same order as pending_, with document counts that add up to its size; count() relies on
  // both.
  std::vector<std::pair<std::int64_t, std::int64_t>> pending_texts_;  // doc_ID, documents
};

}  // namespace

std::string load_summary(const LoadOutcome& done) {
  // The ids are unset until a text is written, so this return also guards the dereferences below.
  if (done.texts == 0) return "no text loaded";
  std::string ids = "doc_ID " + std::to_string(*done.first_doc_id);
  // Gives the range's ends only: ids 3 and 9 show as "doc_ID 3 to 9", whether or not the ones
  // between were used.
  if (done.last_doc_id != done.first_doc_id) ids += " to " + std::to_string(*done.last_doc_id);
  std::string line = group_digits(done.texts) + (done.texts == 1 ? " text" : " texts") + " loaded as " +
                     group_digits(done.documents) + (done.documents == 1 ? " document" : " documents") + " (" +
                     ids + ")";
  if (done.skipped) line += ", " + group_digits(done.skipped) + " without a word skipped";
  return line;
}

LoadOutcome run_load(const LoadJob& job) {
  // All paths are checked before the Loader connects, so a mistyped name is refused before a
  // replace drops the collection.
  for (const auto& path : job.paths) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw Failure(path + ": no file or folder of that name");
  }
  return Loader(job).run();
}

}  // namespace gk::cli
