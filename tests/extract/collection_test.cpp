#include <gtest/gtest.h>

#include "extract/collection.h"
#include "support/test_server.h"

namespace {

using gk::extract::BsonPtr;
using gk::extract::CollectionAccess;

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
  ASSERT_TRUE(access.connect(coll.db().c_str(), coll.name().c_str()));
  BsonPtr filter(BCON_NEW("kind", BCON_UTF8("x")));
  BsonPtr opts(BCON_NEW("sort", "{", "doc_ID", BCON_INT32(1), "}"));
  auto cursor = access.find(filter.get(), opts.get());
  std::string texts;
  const bson_t* doc;
  while (mongoc_cursor_next(cursor.get(), &doc)) texts += gk::extract::utf8_field(doc, "text");
  EXPECT_FALSE(mongoc_cursor_error(cursor.get(), &error)) << error.message;
  EXPECT_EQ(texts, "ac");
}

}  // namespace
