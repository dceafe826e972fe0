#pragma once
// Collection access shared by every database job (the extraction jobs and
// the raster job): driver set-up, owned driver handles, URI parsing,
// connection, server selection and find, and the field readers.

#include <cstdint>
#include <memory>

#include <mongoc/mongoc.h>

#include "common/c_handle.h"
#include "db/driver_log.h"
#include "db/fields.h"

namespace gk::db {

// The driver's process-wide set-up runs once, on the first database job; its
// clean-up runs when the library is unloaded (or the process exits), so any
// number of jobs can run in one process.
void ensure_driver();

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
using UriPtr = CHandle<mongoc_uri_t, mongoc_uri_destroy>;
using ClientPtr = CHandle<mongoc_client_t, mongoc_client_destroy>;
using DatabasePtr = CHandle<mongoc_database_t, mongoc_database_destroy>;
using CollectionPtr = CHandle<mongoc_collection_t, mongoc_collection_destroy>;
using CursorPtr = CHandle<mongoc_cursor_t, mongoc_cursor_destroy>;

// One connection to one collection for the length of a job. The members are
// destroyed in the reverse order of their declaration: the collection and
// the database handles before the client, the URI last, and the log filter
// after them all (the driver's endSessions goes out as the client goes).
class CollectionAccess {
 public:
  // Parses uri_string; on failure error holds the driver's message.
  bool parse_uri(const char* uri_string, bson_error_t* error);
  // Turns the driver's one retry of a read or write after a network error
  // off, unless the URI sets retryReads or retryWrites itself. For a job
  // that stops at the first server that does not answer.
  void retry_only_if_asked();
  // Needs a parsed URI. Makes the client and the handles, then selects the
  // server (the driver's server selection: it connects and handshakes,
  // sends no command of its own and waits no longer than the URI's
  // serverSelectionTimeoutMS and connectTimeoutMS allow). False with the
  // driver's reason in error when there is no client or no server.
  bool connect(const char* db_name, const char* collection_name, bson_error_t* error);
  // Runs a find; opts may be null. The cursor is never null.
  CursorPtr find(const bson_t* filter, const bson_t* opts) const;
  // The number of documents that match filter, or -1 with error set.
  std::int64_t count(const bson_t* filter, bson_error_t* error) const;
  // How long one wait for the server's answer may last (the URI's
  // socketTimeoutMS, or the driver's default); 0: no limit.
  std::int32_t socket_timeout_ms() const;
  mongoc_collection_t* collection() const { return collection_.get(); }
  // For a server that stopped answering: the client sends it nothing more,
  // neither the closing of a cursor still open (its handles may then be
  // destroyed without a wait) nor the end of its sessions.
  void abandon_server();

 private:
  DriverLogFilter log_filter_;
  UriPtr uri_;
  ClientPtr client_;
  DatabasePtr database_;
  CollectionPtr collection_;
};

// True when error says the server could not be reached or did not answer
// (a socket failure or time-out, a connection that could not be made, no
// server to select), rather than that it answered with a refusal.
bool server_unreachable(const bson_error_t& error);

}  // namespace gk::db
