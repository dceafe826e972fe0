/*
 * Opens and queries one collection through the MongoDB C driver. parse_uri() comes first, since
 * the retry settings, the time-out query and connect() all read the stored URI; find() and count()
 * then need the handles that connect() made. Failures travel in the caller's bson_error_t, which
 * server_unreachable() can sort afterwards.
 */
#include "db/collection.h"

namespace gk::db {
namespace {

struct DriverLifetime {
  DriverLifetime() { mongoc_init(); }
  ~DriverLifetime() { mongoc_cleanup(); }
};

}  // namespace

void ensure_driver() { static DriverLifetime driver; }

bool CollectionAccess::parse_uri(const char* uri_string, bson_error_t* error) {
  ensure_driver();
  uri_.reset(mongoc_uri_new_with_error(uri_string, error));
  return uri_ != nullptr;
}

// Call it between parse_uri() and connect(): the client copies the URI, so a later change would
// not reach it.
void CollectionAccess::retry_only_if_asked() {
  for (const char* option : {MONGOC_URI_RETRYREADS, MONGOC_URI_RETRYWRITES})
    if (!mongoc_uri_has_option(uri_.get(), option)) mongoc_uri_set_option_as_bool(uri_.get(), option, false);
}

bool CollectionAccess::connect(const char* db_name, const char* collection_name,
                               bson_error_t* error) {
  client_.reset(mongoc_client_new_from_uri_with_error(uri_.get(), error));
  if (!client_) return false;
  database_.reset(mongoc_client_get_database(client_.get(), db_name));
  collection_.reset(mongoc_client_get_collection(client_.get(), db_name, collection_name));
  if (!database_ || !collection_) {
    // The two getters above take no error argument, so the reason is filled in here.
    bson_set_error(error, MONGOC_ERROR_CLIENT, MONGOC_ERROR_CLIENT_NOT_READY,
                   "no handle for collection %s.%s", db_name, collection_name);
    return false;
  }
  mongoc_server_description_t* server = mongoc_client_select_server(client_.get(), false, nullptr, error);
  if (!server) return false;
  // Only the success of the selection matters; the description belongs to the caller and must be
  // freed.
  mongoc_server_description_destroy(server);
  return true;
}

// A failed query shows only once the cursor is iterated, through mongoc_cursor_error().
CursorPtr CollectionAccess::find(const bson_t* filter, const bson_t* opts) const {
  return CursorPtr(mongoc_collection_find_with_opts(collection_.get(), filter, opts, nullptr));
}

void CollectionAccess::abandon_server() {
  if (client_) mongoc_client_reset(client_.get());
}

std::int64_t CollectionAccess::count(const bson_t* filter, bson_error_t* error) const {
  return mongoc_collection_count_documents(collection_.get(), filter, nullptr, nullptr, nullptr, error);
}

std::int32_t CollectionAccess::socket_timeout_ms() const {
  return mongoc_uri_get_option_as_int32(uri_.get(), MONGOC_URI_SOCKETTIMEOUTMS, MONGOC_DEFAULT_SOCKETTIMEOUTMS);
}

// The client domain also covers failures that are not about the network, so there the code
// decides: the CLIENT_NOT_READY that connect() sets gives false.
bool server_unreachable(const bson_error_t& error) {
  if (error.domain == MONGOC_ERROR_STREAM || error.domain == MONGOC_ERROR_SERVER_SELECTION) return true;
  // A connection made again for the command, whose handshake failed.
  return error.domain == MONGOC_ERROR_CLIENT &&
         (error.code == MONGOC_ERROR_STREAM_CONNECT || error.code == MONGOC_ERROR_STREAM_SOCKET ||
          error.code == MONGOC_ERROR_STREAM_NOT_ESTABLISHED || error.code == MONGOC_ERROR_STREAM_NAME_RESOLUTION);
}

}  // namespace gk::db
