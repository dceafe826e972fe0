#pragma once
// Collection access shared by every database job: driver set-up, owned
// driver handles, URI parsing, connection and find.

#include <memory>

#include <mongoc/mongoc.h>

namespace gk::extract {

// The driver's process-wide set-up runs once, on the first database job; its
// clean-up runs when the library is unloaded (or the process exits), so any
// number of jobs can run in one process.
void ensure_driver();

template <class T, void (*Destroy)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p) Destroy(p);
  }
};
// bson_t's alignment attribute does not carry into a template argument; the
// pointer alone is stored, so that is harmless.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
struct BsonDeleter {
  void operator()(bson_t* p) const {
    if (p) bson_destroy(p);
  }
};
using BsonPtr = std::unique_ptr<bson_t, BsonDeleter>;
#pragma GCC diagnostic pop
using UriPtr = std::unique_ptr<mongoc_uri_t, Deleter<mongoc_uri_t, mongoc_uri_destroy>>;
using ClientPtr = std::unique_ptr<mongoc_client_t, Deleter<mongoc_client_t, mongoc_client_destroy>>;
using DatabasePtr =
    std::unique_ptr<mongoc_database_t, Deleter<mongoc_database_t, mongoc_database_destroy>>;
using CollectionPtr =
    std::unique_ptr<mongoc_collection_t, Deleter<mongoc_collection_t, mongoc_collection_destroy>>;
using CursorPtr = std::unique_ptr<mongoc_cursor_t, Deleter<mongoc_cursor_t, mongoc_cursor_destroy>>;

// One connection to one collection for the length of a job. Members are
// released in the reverse order of acquisition: collection, database, URI,
// client.
class CollectionAccess {
 public:
  // Parses uri_string; on failure error holds the driver's message.
  bool parse_uri(const char* uri_string, bson_error_t* error);
  // Needs a parsed URI. False when the driver gives no client.
  bool connect(const char* db_name, const char* collection_name);
  // As above; on failure error holds the driver's reason.
  bool connect(const char* db_name, const char* collection_name, bson_error_t* error);
  // Runs a find; opts may be null. The cursor is never null.
  CursorPtr find(const bson_t* filter, const bson_t* opts) const;
  mongoc_collection_t* collection() const { return collection_.get(); }

 private:
  ClientPtr client_;
  UriPtr uri_;
  DatabasePtr database_;
  CollectionPtr collection_;
};

// Field readers with the driver's conversions: a missing field reads as
// absent; an integer field not stored as a 64-bit integer reads as 0.
// False when the field is absent; else value is the field's 64-bit integer,
// 0 when it is stored as any other type.
bool int64_field(const bson_t* doc, const char* key, int64_t* value);
// The string value, or null when the field is absent or not a UTF-8 string.
const char* utf8_field(const bson_t* doc, const char* key, uint32_t* length = nullptr);

}  // namespace gk::extract
