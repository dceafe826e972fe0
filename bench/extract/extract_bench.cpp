// Extracts the whole Brown corpus collection with text_extract_main_handler
// and, in the same run, reads the same documents with a bare driver cursor
// that does nothing with them. The job should stay within 1.2 x the cursor:
// the database is the limit, the token pipeline must not be.
//
//   extract_bench [--uri URI] [--repeat N]
// Without --uri it starts a private FerretDB with scripts/test-server.sh and
// stops it at the end. Either way it loads the sample into gk_bench.brown.

#include <mongoc/mongoc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/brown_sample.h"
#include "common/shell.h"
#include "extract/corpus_writer.h"
#include "graph_korvish.h"
#include "sample_loader.h"
#include "text/stop_words.h"
#include "text/token_pipeline.h"

namespace {

namespace fs = std::filesystem;
using gk::bench::run_capture;
using Clock = std::chrono::steady_clock;

constexpr const char* kDb = "gk_bench";
constexpr const char* kCollection = "brown";
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The job's own query, read to the end and thrown away.
double bare_cursor(const std::string& uri, int64_t* documents) {
  auto start = Clock::now();
  mongoc_client_t* client = mongoc_client_new(uri.c_str());
  mongoc_collection_t* coll = mongoc_client_get_collection(client, kDb, kCollection);
  bson_t* filter = BCON_NEW("$and", "[", "{", "graph_status", BCON_UTF8("false"), "}", "{",
                            "content_type", BCON_UTF8("text"), "}", "]");
  bson_t* opts = BCON_NEW("sort", "{", "doc_ID", BCON_INT32(1), "}", "allowDiskUse", BCON_BOOL(true));
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll, filter, opts, nullptr);
  const bson_t* doc;
  *documents = 0;
  while (mongoc_cursor_next(cursor, &doc)) ++*documents;
  bson_error_t error;
  if (mongoc_cursor_error(cursor, &error)) std::fprintf(stderr, "cursor: %s\n", error.message);
  mongoc_cursor_destroy(cursor);
  bson_destroy(opts);
  bson_destroy(filter);
  mongoc_collection_destroy(coll);
  mongoc_client_destroy(client);
  return seconds_since(start);
}

// The job's work without the database: the same texts, held in memory, through
// the same stop-word set and corpus writer.
double pipeline_alone(const std::string& sample, const std::string& stop_path,
                      const std::string& prefix, int64_t* tokens) {
  std::vector<std::string> texts;
  std::ifstream list(sample + "/files.txt");
  for (std::string name; std::getline(list, name);) {
    std::ifstream in(sample + "/" + name + ".txt");
    for (std::string line; std::getline(in, line);) texts.push_back(line);
  }
  auto start = Clock::now();
  gk::text::StopSet stops(gk::text::stop_words_loader(stop_path.c_str()));
  gk::extract::CorpusWriter writer;
  writer.open(prefix, 0, 0, gk::extract::CorpusWriter::Mode::write);
  *tokens = 0;
  for (const auto& text : texts)
    gk::text::for_each_token(text, [&](std::string_view token) {
      if (!stops.contains(token)) writer.token(token), ++*tokens;
    });
  writer.close();
  return seconds_since(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string uri;
  int repeat = 5;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--uri" && i + 1 < argc) {
      uri = argv[++i];
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--uri URI] [--repeat N]\n", argv[0]);
      return 2;
    }
  }
  std::string scripts = std::string(GK_SOURCE_DIR) + "/scripts/";
  std::string sample = run_capture(scripts + "fetch-sample.sh --print-dir");
  if (sample.empty()) {
    std::fprintf(stderr, "extract_bench: no sample (scripts/fetch-sample.sh failed)\n");
    return 1;
  }

  char dir_template[] = "/tmp/gk-extract-bench-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  fs::path dir = dir_template;
  bool own_server = uri.empty();
  if (own_server) {
    uri = run_capture(scripts + "test-server.sh start " + (dir / "server").string());
    if (uri.empty()) {
      std::fprintf(stderr, "extract_bench: the test server did not start\n");
      fs::remove_all(dir);
      return 1;
    }
  }

  mongoc_init();
  mongoc_log_set_handler(nullptr, nullptr);  // FerretDB refuses "endSessions"; not news
  int rc = 0;
  gk::tools::SampleLoad loaded;
  std::string error;
  auto load_start = Clock::now();
  if (!gk::tools::load_sample(uri, kDb, kCollection, sample, 0, &loaded, &error)) {
    std::fprintf(stderr, "extract_bench: %s\n", error.c_str());
    rc = 1;
  } else {
    double load_s = seconds_since(load_start);
    std::string stop_path = (dir / "stop.txt").string();
    std::ofstream(stop_path) << gk::bench::stop_word_list();
    std::string prefix = (dir / "corpus_").string();

    std::vector<double> cursor_s, job_s, pipeline_s;
    int64_t pipeline_tokens = 0;
    int64_t documents = 0;
    int32_t tokens = 0;
    for (int r = 0; r < repeat; ++r) {
      cursor_s.push_back(bare_cursor(uri, &documents));
      auto start = Clock::now();
      tokens = text_extract_main_handler(kDb, kCollection, 0, uri.c_str(), stop_path.c_str(),
                                         prefix.c_str(), "text", 0, 0);
      job_s.push_back(seconds_since(start));
      pipeline_s.push_back(pipeline_alone(sample, stop_path, (dir / "alone_").string(), &pipeline_tokens));
    }
    double p = median(pipeline_s);
    double c = median(cursor_s), j = median(job_s);
    auto bytes = fs::file_size(prefix + "0.txt");
    std::printf("sample: %lld documents from %lld files, loaded in %.2f s\n",
                static_cast<long long>(loaded.documents), static_cast<long long>(loaded.files), load_s);
    std::printf("bare cursor:               %8.3f s median of %d (%lld documents)\n", c, repeat,
                static_cast<long long>(documents));
    std::printf("text_extract_main_handler: %8.3f s median of %d (%d tokens, %llu bytes)\n", j,
                repeat, tokens, static_cast<unsigned long long>(bytes));
    std::printf("ratio job / cursor:        %8.3f  (target <= 1.2) %s\n", j / c,
                j / c <= 1.2 ? "met" : "MISSED");
    std::printf("tokens per second:         %8.0f  (job end to end)\n", tokens / j);
    std::printf("token pipeline alone:      %8.3f s, %.0f tokens per second (no database)\n", p,
                pipeline_tokens / p);
    if (tokens <= 0 || documents != loaded.documents || pipeline_tokens != tokens) rc = 1;
  }
  if (own_server) {
    std::string stop = scripts + "test-server.sh stop " + (dir / "server").string();
    if (std::system(stop.c_str()) != 0) rc = 1;
  } else {
    mongoc_client_t* client = mongoc_client_new(uri.c_str());
    mongoc_collection_t* coll = mongoc_client_get_collection(client, kDb, kCollection);
    mongoc_collection_drop(coll, nullptr);
    mongoc_collection_destroy(coll);
    mongoc_client_destroy(client);
  }
  fs::remove_all(dir);
  return rc;
}
