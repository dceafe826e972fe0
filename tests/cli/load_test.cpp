// graph-korvish load against the real test server: a server that stops
// answering between two writes, one that refuses a document inside a write,
// and one that is not there. Each failure says what was written before it,
// and that much is in the collection. (The documents themselves are checked
// against the Python package's load_texts in python/tests/test_load_tool.py.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_fixture.h"
#include "run_tool.h"
#include "support/server_proxy.h"
#include "support/temp_dir.h"

namespace {

using gk::testing::kToolDb;
using gk::testing::run_tool;
using gk::testing::TempDir;
using gk::testing::write_file;

// The texts of the collection in doc_ID and block_ID order.
std::vector<std::string> stored_texts(const std::string& collection) {
  mongoc_init();
  gk::db::ClientPtr client(mongoc_client_new(gk::testing::test_server_uri().c_str()));
  gk::db::CollectionPtr coll(mongoc_client_get_collection(client.get(), kToolDb, collection.c_str()));
  gk::db::BsonPtr filter(bson_new());
  gk::db::BsonPtr opts(BCON_NEW("sort", "{", "doc_ID", BCON_INT32(1), "block_ID", BCON_INT32(1), "}"));
  gk::db::CursorPtr cursor(mongoc_collection_find_with_opts(coll.get(), filter.get(), opts.get(), nullptr));
  std::vector<std::string> texts;
  const bson_t* doc;
  while (mongoc_cursor_next(cursor.get(), &doc)) texts.emplace_back(gk::db::utf8_field(doc, "text"));
  return texts;
}

std::string last_line(const std::string& text) {
  return text.substr(text.rfind('\n', text.size() - 2) + 1);
}

TEST(Load, AFailedWriteSaysWhatWasWrittenBeforeItAndThatMuchIsStored) {
  TempDir dir;
  for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"}) write_file(dir / name, std::string("text ") + name);
  write_file(dir / "refused.jsonl",
             "{\"text\": \"one\"}\n{\"text\": \"two\\n\\nthree\"}\n{\"text\": \"four\", \"$bad\": 1}\n{\"text\": \"six\"}\n");
  // The proxy passes the first write (texts 1 and 2) and stops answering at
  // the second: the tool's timeout ends the wait.
  gk::testing::ServerProxy stops(gk::testing::test_server_uri(), gk::testing::ServerProxy::stall_at("insert", 1));
  const std::string dead = "mongodb://127.0.0.1:" + std::to_string(gk::testing::closed_port()) + "/";
  struct Case {
    std::string name, uri;
    std::vector<std::string> args;
    std::string reason, written;  // in the last line; what it says was written
    std::vector<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"stops", stops.uri(), {"--batch-size", "2", "1.txt", "2.txt", "3.txt", "4.txt", "5.txt"}, "",
       "(2 texts loaded as 2 documents (doc_ID 1 to 2) before the failure)", {"text 1.txt", "text 2.txt"}},
      {"refuses", gk::testing::test_server_uri(), {"refused.jsonl"}, "invalid key",
       "(2 texts loaded as 3 documents (doc_ID 1 to 2) before the failure)", {"one", "two", "three"}},
      {"absent", dead, {"1.txt"}, "No suitable servers found", "(no text loaded before the failure)", {}},
  };
  for (const auto& c : cases) {
    const std::string collection = gk::testing::own_collection(c.name);
    std::vector<std::string> args = {"load", "--db", kToolDb, "--collection", collection, "--uri", c.uri,
                                     "--timeout", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto tool = run_tool(args, dir.path().string());
    EXPECT_EQ(tool.status, 1) << c.name << "\n" << tool.err;
    EXPECT_EQ(tool.out, "") << c.name;
    const std::string line = last_line(tool.err);
    EXPECT_EQ(line.rfind("graph-korvish load: " + std::string(kToolDb) + "." + collection + ": ", 0), 0u) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(c.written + "\n")) << c.name << ": " << line;
    EXPECT_EQ(stored_texts(collection), c.stored) << c.name;
  }
  EXPECT_TRUE(stops.stalled());
}

}  // namespace
