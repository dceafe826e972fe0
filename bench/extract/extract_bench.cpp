// Extracts the whole Brown corpus collection with text_extract_main_handler
// and, in the same run, reads the same documents with a bare driver cursor
// that does nothing with them. The job should stay within 1.2 x the cursor:
// the database is the limit, the token pipeline must not be. Each round also
// runs the job and the cursor in fresh processes, as a host that starts a
// program for the job (graph-korvish extract) does, timed around the job and
// as whole processes.
//
//   extract_bench [--uri URI] [--repeat N]
// Without --uri it starts a private FerretDB with scripts/test-server.sh and
// stops it at the end. Either way it loads the sample into gk_bench.brown.

#include <mongoc/mongoc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/brown_sample.h"
#include "common/fresh_process.h"
#include "common/shell.h"
#include "extract/corpus_writer.h"
#include "extract/token_items.h"
#include "graph_korvish.h"
#include "sample_loader.h"
#include "text/corpus_names.h"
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

// The job as a host calls it: its count of tokens written.
int32_t run_job(const std::string& uri, const std::string& stop_path, const std::string& prefix) {
  return text_extract_main_handler(kDb, kCollection, 0, uri.c_str(), stop_path.c_str(), prefix.c_str(), "text", 0,
                                   0);
}

// The child side of a fresh process: the job or the bare cursor alone, its
// time and its count on standard output. The library sets the driver up for
// the job itself, as in any host; the cursor is the benchmark's own.
//   --child job URI STOP_LIST PREFIX | --child cursor URI
int run_child(int argc, char** argv) {
  mongoc_log_set_handler(nullptr, nullptr);
  const std::string kind = argv[2];
  if (kind == "job" && argc == 6) {
    const auto start = Clock::now();
    const int32_t tokens = run_job(argv[3], argv[4], argv[5]);
    const double seconds = seconds_since(start);
    std::printf("%.6f %d\n", seconds, tokens);
    return tokens > 0 ? 0 : 1;
  }
  if (kind == "cursor" && argc == 4) {
    mongoc_init();
    int64_t documents = 0;
    const double seconds = bare_cursor(argv[3], &documents);
    std::printf("%.6f %lld\n", seconds, static_cast<long long>(documents));
    return 0;
  }
  return 2;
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
  for (const auto& text : texts) gk::extract::write_token_items(text, stops, writer);
  *tokens = int64_t{writer.file_number()} * gk::extract::kTokenCap + writer.token_count();
  writer.close();
  return seconds_since(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Options {
  std::string uri;  // empty: a private server of scripts/test-server.sh
  int repeat = 5;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--uri" && i + 1 < argc) {
      options.uri = argv[++i];
    } else if (arg == "--repeat" && i + 1 < argc) {
      options.repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--uri URI] [--repeat N]\n", argv[0]);
      std::exit(2);
    }
  }
  return options;
}

std::string scripts_folder() { return std::string(GK_SOURCE_DIR) + "/scripts/"; }

// The server's URI, or empty when it did not start.
std::string start_server(const fs::path& dir) {
  return run_capture(scripts_folder() + "test-server.sh start " + (dir / "server").string());
}

bool stop_server(const fs::path& dir) {
  const std::string stop = scripts_folder() + "test-server.sh stop " + (dir / "server").string();
  return std::system(stop.c_str()) == 0;
}

// On a server of the caller's: the collection this benchmark loaded.
void drop_collection(const std::string& uri) {
  mongoc_client_t* client = mongoc_client_new(uri.c_str());
  mongoc_collection_t* coll = mongoc_client_get_collection(client, kDb, kCollection);
  mongoc_collection_drop(coll, nullptr);
  mongoc_collection_destroy(coll);
  mongoc_client_destroy(client);
}

// The job's corpus files in the scratch folder.
std::string corpus_prefix(const fs::path& dir) { return (dir / "corpus_").string(); }

// Every round times the bare cursor, the job and the pipeline alone, one
// after the other, so that the load of a shared machine falls on all alike.
struct Rounds {
  std::vector<double> cursor_s, job_s, pipeline_s;
  // In fresh processes: around the cursor and the job, and the whole processes.
  std::vector<double> fresh_cursor_s, fresh_job_s, fresh_cursor_whole_s, fresh_job_whole_s;
  int64_t documents = 0;        // read by the bare cursor
  int32_t tokens = 0;           // the job's count
  int64_t pipeline_tokens = 0;  // the pipeline's alone
  bool fresh_agree = true;      // the fresh processes ran and counted the same
};

Rounds run_rounds(const std::string& uri, const std::string& sample, const fs::path& dir, int repeat) {
  const std::string stop_path = (dir / "stop.txt").string();
  std::ofstream(stop_path) << gk::bench::stop_word_list();
  const std::string prefix = corpus_prefix(dir);
  Rounds r;
  for (int i = 0; i < repeat; ++i) {
    r.cursor_s.push_back(bare_cursor(uri, &r.documents));
    auto start = Clock::now();
    r.tokens = run_job(uri, stop_path, prefix);
    r.job_s.push_back(seconds_since(start));
    r.pipeline_s.push_back(pipeline_alone(sample, stop_path, (dir / "alone_").string(), &r.pipeline_tokens));

    const gk::bench::FreshRun cursor = gk::bench::run_fresh({"--child", "cursor", uri});
    r.fresh_cursor_s.push_back(cursor.job_seconds);
    r.fresh_cursor_whole_s.push_back(cursor.whole_seconds);
    const gk::bench::FreshRun job = gk::bench::run_fresh({"--child", "job", uri, stop_path, prefix});
    r.fresh_job_s.push_back(job.job_seconds);
    r.fresh_job_whole_s.push_back(job.whole_seconds);
    r.fresh_agree = r.fresh_agree && cursor.ok && job.ok && std::atoll(cursor.rest.c_str()) == r.documents &&
                    std::atoll(job.rest.c_str()) == r.tokens;
  }
  return r;
}

void print_figures(const gk::tools::SampleLoad& loaded, double load_s, const Rounds& r, const fs::path& dir) {
  const double p = median(r.pipeline_s), c = median(r.cursor_s), j = median(r.job_s);
  const auto repeat = static_cast<int>(r.job_s.size());
  const auto bytes = fs::file_size(gk::text::numbered_corpus_file(corpus_prefix(dir), 0));
  std::printf("sample: %lld documents from %lld files, loaded in %.2f s\n",
              static_cast<long long>(loaded.documents), static_cast<long long>(loaded.files), load_s);
  std::printf("bare cursor:               %8.3f s median of %d (%lld documents)\n", c, repeat,
              static_cast<long long>(r.documents));
  std::printf("text_extract_main_handler: %8.3f s median of %d (%d tokens, %llu bytes)\n", j, repeat, r.tokens,
              static_cast<unsigned long long>(bytes));
  std::printf("ratio job / cursor:        %8.3f  (target <= 1.2) %s\n", j / c, j / c <= 1.2 ? "met" : "MISSED");
  std::printf("tokens per second:         %8.0f  (job end to end)\n", r.tokens / j);
  std::printf("token pipeline alone:      %8.3f s, %.0f tokens per second (no database)\n", p,
              r.pipeline_tokens / p);
  const double fc = median(r.fresh_cursor_s), fj = median(r.fresh_job_s);
  const double fcw = median(r.fresh_cursor_whole_s), fjw = median(r.fresh_job_whole_s);
  std::printf("in fresh processes (median of %d; start to reaping):\n", repeat);
  std::printf("  bare cursor:               %8.3f s in the cursor, %8.3f s whole process\n", fc, fcw);
  std::printf("  text_extract_main_handler: %8.3f s in the job,    %8.3f s whole process\n", fj, fjw);
  std::printf("  ratio job / cursor:        %8.3f in the job and cursor, %.3f as whole processes\n", fj / fc,
              fjw / fcw);
}

// Loads the sample, runs the rounds and prints the figures; false when a
// step fails or the counts disagree.
bool benchmark(const std::string& uri, const std::string& sample, const fs::path& dir, int repeat) {
  gk::tools::SampleLoad loaded;
  std::string error;
  auto load_start = Clock::now();
  if (!gk::tools::load_sample(uri, kDb, kCollection, sample, 0, &loaded, &error)) {
    std::fprintf(stderr, "extract_bench: %s\n", error.c_str());
    return false;
  }
  const double load_s = seconds_since(load_start);
  const Rounds r = run_rounds(uri, sample, dir, repeat);
  print_figures(loaded, load_s, r, dir);
  if (!r.fresh_agree) std::fprintf(stderr, "extract_bench: a fresh process failed or counted otherwise\n");
  return r.tokens > 0 && r.documents == loaded.documents && r.pipeline_tokens == r.tokens && r.fresh_agree;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--child") == 0) return run_child(argc, argv);
  Options options = parse_options(argc, argv);
  const std::string sample = run_capture(scripts_folder() + "fetch-sample.sh --print-dir");
  if (sample.empty()) {
    std::fprintf(stderr, "extract_bench: no sample (scripts/fetch-sample.sh failed)\n");
    return 1;
  }
  char dir_template[] = "/tmp/gk-extract-bench-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const fs::path dir = dir_template;
  const bool own_server = options.uri.empty();
  if (own_server && (options.uri = start_server(dir)).empty()) {
    std::fprintf(stderr, "extract_bench: the test server did not start\n");
    fs::remove_all(dir);
    return 1;
  }

  mongoc_init();
  mongoc_log_set_handler(nullptr, nullptr);  // FerretDB refuses "endSessions"; not news
  bool ok = benchmark(options.uri, sample, dir, options.repeat);
  if (own_server) ok = stop_server(dir) && ok;
  else drop_collection(options.uri);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
