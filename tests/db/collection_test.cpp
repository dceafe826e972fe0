#include <gtest/gtest.h>

#include "db/collection.h"
#include "support/child_process.h"
#include "support/test_server.h"

namespace {

using gk::db::BsonPtr;
using gk::db::CollectionAccess;

TEST(CollectionAccess, RejectsAnUnparsableUri) {
  CollectionAccess access;
  bson_error_t error;
  EXPECT_FALSE(access.parse_uri("notauri://x", &error));
  EXPECT_NE(std::string(error.message).find("Invalid URI"), std::string::npos) << error.message;
}

TEST(CollectionAccess, FindsWithFilterAndSort) {
  gk::testing::TestCollection coll;
  coll.insert_json({
      R"({"doc_ID": {"$numberLong": "3"}, "text": "c", "kind": "x"})",
      R"({"doc_ID": {"$numberLong": "1"}, "text": "a", "kind": "x"})",
      R"({"doc_ID": {"$numberInt": "2"}, "text": "b", "kind": "y"})",
  });
  CollectionAccess access;
  bson_error_t error;
  ASSERT_TRUE(access.parse_uri(coll.uri().c_str(), &error)) << error.message;
  ASSERT_TRUE(access.connect(coll.db().c_str(), coll.name().c_str(), &error)) << error.message;
  BsonPtr filter(BCON_NEW("kind", BCON_UTF8("x")));
  BsonPtr opts(BCON_NEW("sort", "{", "doc_ID", BCON_INT32(1), "}"));
  auto cursor = access.find(filter.get(), opts.get());
  std::string texts;
  const bson_t* doc;
  while (mongoc_cursor_next(cursor.get(), &doc)) texts += gk::db::utf8_field(doc, "text");
  EXPECT_FALSE(mongoc_cursor_error(cursor.get(), &error)) << error.message;
  EXPECT_EQ(texts, "ac");
}

// One attempt on a server that is not there, as a database job makes it:
// server selection fails before any query.
void find_on_unreachable_server(const std::string& uri) {
  CollectionAccess access;
  bson_error_t error;
  ASSERT_TRUE(access.parse_uri(uri.c_str(), &error)) << error.message;
  ASSERT_FALSE(access.connect("gk_test", "nothing", &error));
  EXPECT_NE(std::string(error.message).find("No suitable servers found"), std::string::npos) << error.message;
}

TEST(CollectionAccess, UnreachableServerFailsTheSameWayEveryTime) {
  const std::string uri = "mongodb://127.0.0.1:" + std::to_string(gk::testing::closed_port()) + "/";
  // The driver's one-time allocations happen in the first attempts.
  for (int i = 0; i < 20; ++i) {
    find_on_unreachable_server(uri);
    if (HasFatalFailure()) return;
  }
  const int descriptors = gk::testing::open_descriptors();
  const std::size_t heap = gk::testing::heap_in_use();
  for (int i = 0; i < 1000; ++i) {
    find_on_unreachable_server(uri);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(gk::testing::open_descriptors(), descriptors);
  EXPECT_LT(gk::testing::heap_in_use(), heap + 64 * 1024) << "heap grew over 1,000 attempts";
}

TEST(CollectionAccess, ServerStoppedInTheMiddleOfACursor) {
  constexpr int kDocs = 300;
  gk::testing::PrivateServer server;
  ASSERT_FALSE(server.uri().empty());
  ASSERT_EQ(server.insert("gk_test", "long", kDocs, [](int i) { return BsonPtr(BCON_NEW("doc_ID", BCON_INT64(i))); }),
            "");
  bson_error_t error;
  CollectionAccess access;
  ASSERT_TRUE(access.parse_uri(server.uri().c_str(), &error));
  ASSERT_TRUE(access.connect("gk_test", "long", &error)) << error.message;
  BsonPtr filter(bson_new());
  BsonPtr opts(BCON_NEW("batchSize", BCON_INT32(10)));
  auto cursor = access.find(filter.get(), opts.get());
  const bson_t* doc;
  int read = 0;
  while (read < 15 && mongoc_cursor_next(cursor.get(), &doc)) ++read;
  ASSERT_EQ(read, 15);
  server.stop();
  while (mongoc_cursor_next(cursor.get(), &doc)) ++read;
  EXPECT_LT(read, kDocs);
  ASSERT_TRUE(mongoc_cursor_error(cursor.get(), &error));
  EXPECT_NE(error.message[0], '\0');

  // The process goes on: the next access, to the shared server, works.
  gk::testing::TestCollection coll;
  coll.insert_json({R"({"text": "after"})"});
  CollectionAccess next;
  ASSERT_TRUE(next.parse_uri(coll.uri().c_str(), &error)) << error.message;
  ASSERT_TRUE(next.connect(coll.db().c_str(), coll.name().c_str(), &error)) << error.message;
  auto again = next.find(filter.get(), nullptr);
  ASSERT_TRUE(mongoc_cursor_next(again.get(), &doc));
  EXPECT_STREQ(gk::db::utf8_field(doc, "text"), "after");
  EXPECT_FALSE(mongoc_cursor_error(again.get(), &error)) << error.message;
}

// A read as a job makes it, against the test server (FerretDB has no
// endSessions, so the driver warns as the client goes), with a URI option the
// driver does not know (it warns about that as the URI is parsed): the first
// warning is dropped, the second passes, and once the access is gone the
// driver's default handler is back.
TEST(DriverLogFilter, DropsTheEndSessionsWarningAndPassesEveryOtherLine) {
  gk::testing::TestCollection coll;
  coll.insert_json({R"({"text": "a"})"});
  const std::string uri = coll.uri() + (coll.uri().find('?') == std::string::npos ? "?" : "&") + "gkNoSuchOption=1";
  auto output = gk::testing::run_in_child_with_output([&]() -> int32_t {
    mongoc_log_set_handler(mongoc_log_default_handler, nullptr);
    {
      CollectionAccess access;
      bson_error_t error;
      if (!access.parse_uri(uri.c_str(), &error) || !access.connect(coll.db().c_str(), coll.name().c_str(), &error))
        return 1;
      BsonPtr filter(bson_new());
      auto cursor = access.find(filter.get(), nullptr);
      const bson_t* doc;
      while (mongoc_cursor_next(cursor.get(), &doc)) {
      }
      // Only the warning level and the driver's exact words are dropped.
      mongoc_log(MONGOC_LOG_LEVEL_WARNING, "test", "Couldn't send \"endSessions\": planted during");
      mongoc_log(MONGOC_LOG_LEVEL_ERROR, "test", "Couldn't send \"endSessions\": an error passes");
      mongoc_log(MONGOC_LOG_LEVEL_WARNING, "test", "no \"endSessions\" in other words passes");
    }
    mongoc_log(MONGOC_LOG_LEVEL_WARNING, "test", "Couldn't send \"endSessions\": planted after");
    return 0;
  });
  ASSERT_TRUE(output.finished) << output.err;
  EXPECT_EQ(output.result, 0) << output.err;
  EXPECT_NE(output.err.find("Unsupported URI option \"gknosuchoption\""), std::string::npos) << output.err;
  EXPECT_EQ(output.err.find("planted during"), std::string::npos) << output.err;
  EXPECT_NE(output.err.find("an error passes"), std::string::npos) << output.err;
  EXPECT_NE(output.err.find("in other words passes"), std::string::npos) << output.err;
  EXPECT_NE(output.err.find("planted after"), std::string::npos) << output.err;
  // The server's own warning is gone: the two lines in the driver's words
  // are the error and the one planted after.
  std::size_t in_driver_words = 0;
  for (std::size_t at = 0; (at = output.err.find("Couldn't send \"endSessions\"", at)) != std::string::npos; ++at)
    ++in_driver_words;
  EXPECT_EQ(in_driver_words, 2u) << output.err;
}

}  // namespace
