// Wall time and peak memory of the context table job with the Brown corpus
// as its sample, repeated to a million items and to ten million, with its
// 2,000 most frequent tokens as the vocabulary; on the million also the
// literal job, whose table must be the same. Each run is a process of its
// own, started afresh as a host starts one: its peak memory is its own, its
// tables start cold, and it is timed both as a whole process (start to
// reaping) and around the job alone.
//
//   context_bench [--brown DIR] [--work DIR] [--no-literal]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "common/fresh_process.h"
#include "context/context_job.h"
#include "context/layout.h"
#include "extract/corpus_writer.h"
#include "graph_korvish.h"
#include "reference/graph_file_form.h"
#include "reference/literal_context_table.h"
#include "text/corpus_names.h"
#include "text/token_pipeline.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kVocabularySize = 2000;
constexpr int32_t kSmallSample = 1'000'000;
constexpr int32_t kLargeSample = std::extent_v<decltype(bow)>;  // the sample table, full
constexpr int kRuns = 5;  // of the indexed job; the literal one runs once

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::string brown_folder() {
  FILE* pipe = popen(GK_SOURCE_DIR "/scripts/fetch-sample.sh --print-dir", "r");
  char line[4096] = {};
  if (!pipe || !std::fgets(line, sizeof line, pipe) || pclose(pipe) != 0) {
    std::fprintf(stderr, "scripts/fetch-sample.sh failed; give the folder with --brown\n");
    std::exit(1);
  }
  std::string dir(line);
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
  return dir;
}

// The corpus as one corpus file, the sample at path: a document marker per
// Brown file, a block marker per paragraph, every clean token. Returns the
// number of items.
int64_t write_sample(const fs::path& brown, const std::string& path) {
  const std::string prefix = path + ".corpus_";
  gk::extract::CorpusWriter writer;
  if (!writer.open(prefix, 0, 0, gk::extract::CorpusWriter::Mode::write)) {
    std::fprintf(stderr, "%s\n", writer.error().c_str());
    std::exit(1);
  }
  std::ifstream names(brown / "files.txt");
  int64_t items = 0;
  int32_t doc = 0, block = 0;
  for (std::string name; std::getline(names, name);) {
    writer.doc_marker(++doc);
    ++items;
    std::ifstream text(brown / (name + ".txt"));
    for (std::string paragraph; std::getline(text, paragraph);) {
      writer.block_marker(++block);
      ++items;
      gk::text::for_each_token(paragraph, [&](std::string_view token) {
        writer.token(token);
        ++items;
      });
    }
  }
  if (!writer.close()) {
    std::fprintf(stderr, "%s\n", writer.error().c_str());
    std::exit(1);
  }
  fs::rename(gk::text::numbered_corpus_file(prefix, 0), path);
  return items;
}

// The most frequent tokens of a corpus file, most frequent first (ties in
// word order), as a vocabulary file.
std::string vocabulary_of(const std::string& sample) {
  std::unordered_map<std::string_view, int64_t> counts;
  std::string_view rest(sample);
  for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1)) {
    std::string_view item = rest.substr(0, comma);
    if (item[0] != '<' && item[0] != '[') ++counts[item];
  }
  std::vector<std::pair<std::string_view, int64_t>> ranked(counts.begin(), counts.end());
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
  std::string vocabulary;
  for (std::size_t i = 0; i < ranked.size() && i < static_cast<std::size_t>(kVocabularySize); ++i)
    vocabulary.append(ranked[i].first).push_back(',');
  return vocabulary;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// --- child side: one job in this fresh process; its time and the resident
// set before it on standard output ---

int run_child(int argc, char** argv) {
  const std::string kind = argc > 2 ? argv[2] : "";
  const long before = resident_kib();
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  if (kind == "indexed" && argc == 6) {
    const int32_t words = std::atoi(argv[5]);
    ok = gk::context::build_context_table(argv[3], "bench", argv[4], words, kVocabularySize) == words;
  } else if (kind == "literal" && argc == 6) {
    ok = gk::reference::literal_context_table(argv[3], std::atoi(argv[4]), kVocabularySize, argv[5]);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) return 1;
  std::printf("%.6f %ld\n", seconds, before);
  return 0;
}

// --- parent side ---

void print(const char* what, const gk::bench::FreshRun& run) {
  std::printf("  %-26s %8.3f s whole process (user %.3f s, system %.3f s), %8.3f s in the job;"
              " peak %6.1f MiB (%.1f MiB before the job)\n",
              what, run.whole_seconds, run.user_seconds, run.system_seconds, run.job_seconds, run.peak_mib,
              std::atol(run.rest.c_str()) / 1024.0);
}

struct Options {
  std::string brown;  // empty: the folder of scripts/fetch-sample.sh
  std::string work;   // empty: a new temporary folder, removed at the end
  bool literal = true;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--brown" && i + 1 < argc) {
      options.brown = argv[++i];
    } else if (arg == "--work" && i + 1 < argc) {
      options.work = argv[++i];
    } else if (arg == "--no-literal") {
      options.literal = false;
    } else {
      std::printf("usage: %s [--brown DIR] [--work DIR] [--no-literal]\n", argv[0]);
      std::exit(arg == "--help" ? 0 : 2);
    }
  }
  return options;
}

std::string make_work_folder() {
  std::string templ = (fs::temp_directory_path() / "gk-context-bench-XXXXXX").string();
  if (!mkdtemp(templ.data())) {
    std::fprintf(stderr, "cannot make a work folder\n");
    std::exit(1);
  }
  return templ;
}

// Two libraries of one account under base: the Brown corpus repeated to a
// million items as the sample of "small", to the sample table's size as
// that of "large", the same vocabulary for both.
struct Datasets {
  std::string base, small, large;
  int32_t small_items = 0;
  int64_t large_items = 0;
};

Datasets lay_out_datasets(const std::string& brown, const std::string& work) {
  Datasets d;
  d.base = work + "/";
  d.small = gk::context::dataset_folder(d.base, "bench", "small");
  d.large = gk::context::dataset_folder(d.base, "bench", "large");
  fs::create_directories(d.small);
  fs::create_directories(d.large);

  const std::string once_path = work + "/brown.txt";
  const int64_t items = write_sample(brown, once_path);
  const std::string sample = read_all(once_path);
  const std::string vocabulary = vocabulary_of(sample);
  write_all(d.small + gk::context::kVocabularyFile, vocabulary);
  write_all(d.large + gk::context::kVocabularyFile, vocabulary);
  for (auto [folder, wanted] : {std::pair{d.small, int64_t{kSmallSample}}, {d.large, int64_t{kLargeSample}}}) {
    const int64_t copies = (wanted + items - 1) / items;
    std::ofstream out(folder + gk::context::kSampleFile, std::ios::binary | std::ios::trunc);
    for (int64_t c = 0; c < copies; ++c) out << sample;
  }
  fs::remove(once_path);
  d.small_items = kSmallSample;
  d.large_items = kLargeSample;
  std::printf("sample: %lld items (Brown corpus), repeated to %d and %d; vocabulary: %d most frequent tokens\n",
              static_cast<long long>(items), kSmallSample, kLargeSample, kVocabularySize);
  return d;
}

std::vector<std::string> indexed_job(const Datasets& d, const char* library, int32_t word_count) {
  return {"--child", "indexed", d.base, library, std::to_string(word_count)};
}

// The literal job on the small library, once, and its table against the
// indexed job's. False when it fails or the tables differ.
bool literal_against(const Datasets& d, const gk::bench::FreshRun& fast) {
  const std::string literal_path = d.small + "bg_literal.txt";
  const gk::bench::FreshRun slow =
      gk::bench::run_fresh({"--child", "literal", d.small, std::to_string(d.small_items), literal_path});
  print("literal job", slow);
  const std::string literal_table = gk::reference::canonical_graph_file(read_all(literal_path));
  const bool same = gk::reference::is_graph_file(literal_table) &&
                    gk::reference::canonical_graph_file(read_all(d.small + gk::context::kTableFile)) == literal_table;
  std::printf("  speed-up %.0fx as whole processes (target 100x), %.0fx in the job; tables %s\n",
              slow.whole_seconds / fast.whole_seconds, slow.job_seconds / fast.job_seconds,
              same ? "the same (up to the order of equal counts)" : "DIFFER");
  return slow.ok && same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return run_child(argc, argv);
  const Options options = parse_options(argc, argv);
  const std::string work = options.work.empty() ? make_work_folder() : options.work;
  const Datasets d = lay_out_datasets(options.brown.empty() ? brown_folder() : options.brown, work);

  std::printf("%d items:\n", d.small_items);
  const gk::bench::FreshRun fast = gk::bench::median_fresh_run(kRuns, indexed_job(d, "small", d.small_items));
  print("indexed job (median of 5)", fast);
  bool ok = fast.ok;
  if (options.literal) ok = literal_against(d, fast) && ok;
  std::printf("%d items:\n", kLargeSample);
  const gk::bench::FreshRun big = gk::bench::median_fresh_run(kRuns, indexed_job(d, "large", kLargeSample));
  print("indexed job (median of 5)", big);
  ok = big.ok && ok;

  if (options.work.empty()) fs::remove_all(work);
  if (!ok) std::printf("FAILED\n");
  return ok ? 0 : 1;
}
