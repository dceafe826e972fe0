/*
 * Fills a collection from the files that files.txt names. load_sample reads the names, connects,
 * drops the old collection and then feeds each line, or each file's joined lines, to a
 * BatchWriter, which sends them to the server in bulk writes. Failures travel as a false return
 * with the text in *error, so a load that stops midway leaves the collection dropped and perhaps
 * partly filled.
 */
#include "sample_loader.h"

#include <mongoc/mongoc.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "common/c_handle.h"

namespace gk::tools {
namespace {

using Client = CHandle<mongoc_client_t, mongoc_client_destroy>;
using Collection = CHandle<mongoc_collection_t, mongoc_collection_destroy>;
using Bulk = CHandle<mongoc_bulk_operation_t, mongoc_bulk_operation_destroy>;

constexpr int kBatch = 1000;  // documents per bulk write

// Returns false so that a caller can set the error and leave in one statement.
bool fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

// An empty result means failure and comes with *error set.
std::vector<std::string> file_names(const std::string& dir, std::size_t max_files, std::string* error) {
  std::vector<std::string> names;
  std::ifstream list(dir + "/files.txt");
  if (!list) {
    fail(error, dir + "/files.txt: " + std::strerror(errno));
    return names;
  }
  // Empty lines do not count towards max_files: with a limit of 2, the lines "a", "", "b" give
  // both names.
  for (std::string name; std::getline(list, name) && (max_files == 0 || names.size() < max_files);)
    if (!name.empty()) names.push_back(name);
  if (names.empty()) fail(error, dir + "/files.txt: lists no file");
  return names;
}

// Queues documents in a bulk operation that is created at the first add after a flush. The caller
// must flush once more at the end, and the collection, which is only borrowed, must outlive the
// writer.
class BatchWriter {
 public:
  explicit BatchWriter(mongoc_collection_t* coll) : coll_(coll) {}

  bool add(int64_t doc_id, int64_t block_id, const std::string& text, std::string* error) {
    if (!bulk_) bulk_.reset(mongoc_collection_create_bulk_operation_with_opts(coll_, nullptr));
    bson_t doc;
    bson_init(&doc);
    BSON_APPEND_INT64(&doc, "doc_ID", doc_id);
    BSON_APPEND_INT64(&doc, "block_ID", block_id);
    bson_append_utf8(&doc, "text", 4, text.data(), static_cast<int>(text.size()));
    BSON_APPEND_UTF8(&doc, "content_type", "text");
    BSON_APPEND_UTF8(&doc, "graph_status", "false");
    bson_error_t err;
    bool ok = mongoc_bulk_operation_insert_with_opts(bulk_.get(), &doc, nullptr, &err);
    bson_destroy(&doc);
    if (!ok) return fail(error, err.message);
    // The 1000th document triggers the flush, so its result may report an error that concerns
    // earlier documents of the batch.
    return ++pending_ < kBatch || flush(error);
  }

  bool flush(std::string* error) {
    // The driver refuses to execute a bulk operation without documents, and this happens when the
    // total is a multiple of kBatch.
    if (pending_ == 0) return true;
    bson_error_t err;
    bool ok = mongoc_bulk_operation_execute(bulk_.get(), nullptr, &err) != 0;
    // An executed bulk operation cannot be used again, so it is dropped whether it succeeded or
    // not.
    bulk_.reset();
    pending_ = 0;
    return ok || fail(error, err.message);
  }

 private:
  mongoc_collection_t* coll_;
  Bulk bulk_;
  int pending_ = 0;
};

}  // namespace

bool load_sample(const std::string& uri, const std::string& db, const std::string& collection,
                 const std::string& sample_dir, std::size_t max_files, SampleLoad* loaded,
                 std::string* error, SampleShape shape) {
  *loaded = {};
  // Read before the drop, so a missing or empty files.txt leaves the collection as it was.
  auto names = file_names(sample_dir, max_files, error);
  if (names.empty()) return false;

  mongoc_init();  // once per process; later calls do nothing
  bson_error_t err;
  CHandle<mongoc_uri_t, mongoc_uri_destroy> parsed(
      mongoc_uri_new_with_error(uri.c_str(), &err));
  if (!parsed) return fail(error, uri + ": " + err.message);
  // The client is declared before the collection and the writer, since locals are destroyed in
  // reverse order and both depend on it.
  Client client(mongoc_client_new_from_uri_with_error(parsed.get(), &err));
  if (!client) return fail(error, uri + ": " + err.message);
  Collection coll(mongoc_client_get_collection(client.get(), db.c_str(), collection.c_str()));
  // A missing collection is fine; any other failure shows at the first write.
  mongoc_collection_drop(coll.get(), nullptr);

  BatchWriter batch(coll.get());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string path = sample_dir + "/" + names[i] + ".txt";
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, path + ": " + std::strerror(errno));
    const auto doc_id = static_cast<int64_t>(i + 1);
    int64_t block = 0;
    std::string whole;
    for (std::string line; std::getline(in, line);) {
      if (shape == SampleShape::files) {
        // In this shape block only tells whether a line came before: "a", "b" become "a b", with
        // no leading blank.
        if (block++) whole += ' ';
        whole += line;
        continue;
      }
      if (!batch.add(doc_id, ++block, line, error)) return false;
      // Counts documents queued, not yet stored; the number is final only when load_sample returns
      // true.
      ++loaded->documents;
    }
    if (shape == SampleShape::files) {
      if (!batch.add(doc_id, 1, whole, error)) return false;
      ++loaded->documents;
    }
    ++loaded->files;
  }
  // Sends the remainder: of 2500 documents, add has sent two batches of 1000 and the last 500 go
  // here.
  return batch.flush(error);
}

}  // namespace gk::tools
