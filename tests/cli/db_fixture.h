#pragma once
// Documents for the database commands: the suite's shared server, or a
// private one that a test can stall; collections of a test's own.

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <string>
#include <vector>

#include "db/collection.h"
#include "support/test_server.h"

namespace gk::testing {

inline constexpr const char* kToolDb = "gk_cli_test";

// Drops the collection db.collection; "" or the driver's reason.
inline std::string drop_collection(const std::string& uri, const std::string& db, const std::string& collection) {
  mongoc_init();
  gk::db::ClientPtr client(mongoc_client_new(uri.c_str()));
  if (!client) return "bad URI " + uri;
  gk::db::CollectionPtr coll(mongoc_client_get_collection(client.get(), db.c_str(), collection.c_str()));
  bson_error_t error;
  constexpr uint32_t kNamespaceNotFound = 26;  // an absent collection is what is wanted
  if (!mongoc_collection_drop(coll.get(), &error) && error.code != kNamespaceNotFound) return error.message;
  return "";
}

// A collection of the shared server's test database that no other test
// uses, empty: its name repeats when a run gets the pid of an earlier one
// (a new pid namespace starts from the same pids, and the server keeps its
// store), so what an earlier run left under it is dropped first.
inline std::string own_collection(const std::string& tag = "") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  static int serial = 0;
  std::string name = std::string(info->name()) + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
  const std::string why = drop_collection(test_server_uri(), kToolDb, name);
  if (!why.empty()) ADD_FAILURE() << "cannot drop " << name << ": " << why;
  return name;
}

// Inserts documents given as extended JSON; "" or the driver's reason.
inline std::string insert_json(const std::string& uri, const std::string& db, const std::string& collection,
                               const std::vector<std::string>& documents) {
  mongoc_init();
  gk::db::ClientPtr client(mongoc_client_new(uri.c_str()));
  if (!client) return "bad URI " + uri;
  gk::db::CollectionPtr coll(mongoc_client_get_collection(client.get(), db.c_str(), collection.c_str()));
  for (const auto& json : documents) {
    bson_error_t error;
    gk::db::BsonPtr doc(bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()),
                                           static_cast<ssize_t>(json.size()), &error));
    if (!doc) return std::string(error.message) + " in " + json;
    if (!mongoc_collection_insert_one(coll.get(), doc.get(), nullptr, nullptr, &error)) return error.message;
  }
  return "";
}

// The three text documents the extraction tests read: 10 tokens once "the"
// and "of" are stop words, in two documents of one and two blocks.
inline std::vector<std::string> jury_documents() {
  auto text = [](int doc, int block, const char* words) {
    return std::string(R"({"doc_ID": )") + std::to_string(doc) + R"(, "block_ID": )" + std::to_string(block) +
           R"(, "content_type": "text", "graph_status": "false", "initialization_status": "false",)" +
           R"( "vorn_ID": )" + std::to_string(block) + R"(, "text": ")" + words + R"("})";
  };
  return {text(1, 1, "The jury said Friday"), text(1, 2, "an investigation of recent"),
          text(2, 1, "Fulton County Grand Jury")};
}

}  // namespace gk::testing
