// Wall time and peak memory of the context table job on the Brown corpus as
// one corpus sample (about a million items) and repeated to ten million,
// with its 2,000 most frequent tokens as the vocabulary; on the smaller
// sample also the literal job, whose table must be the same. Each run is a
// process of its own, so that its peak memory is its own and its tables
// start cold, as in a host's first call.
//
//   context_bench [--brown DIR] [--work DIR] [--no-literal]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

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

struct Run {
  double seconds = 0;
  long peak_kib = 0;   // the child's peak resident set
  long start_kib = 0;  // its resident set before the job
  bool ok = false;
};

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Runs job in a child process, so that its peak memory is its own.
Run in_child(const std::function<bool()>& job) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    double figures[2] = {static_cast<double>(resident_kib()), 0};
    auto start = std::chrono::steady_clock::now();
    bool ok = job();
    figures[1] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) _exit(1);
    if (write(fds[1], figures, sizeof figures) != sizeof figures) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Run run;
  double figures[2];
  bool got = read(fds[0], figures, sizeof figures) == sizeof figures;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.ok = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.start_kib = static_cast<long>(figures[0]);
  run.seconds = figures[1];
  run.peak_kib = usage.ru_maxrss;
  return run;
}

// The run of median time among several, each in a fresh process.
Run median_of(int runs, const std::function<bool()>& job) {
  std::vector<Run> all;
  for (int i = 0; i < runs; ++i) all.push_back(in_child(job));
  std::sort(all.begin(), all.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  Run median = all[all.size() / 2];
  median.ok = std::all_of(all.begin(), all.end(), [](const Run& r) { return r.ok; });
  return median;
}

void print(const char* what, const Run& run) {
  std::printf("  %-26s %9.3f s   peak %7.1f MiB (%.1f MiB before the job)\n", what, run.seconds,
              run.peak_kib / 1024.0, run.start_kib / 1024.0);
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

// Two libraries of one account under base: the Brown corpus as the sample
// of "small", repeated to the sample table's size as that of "large", the
// same vocabulary for both.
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

  const int64_t items = write_sample(brown, d.small + gk::context::kSampleFile);
  const std::string sample = read_all(d.small + gk::context::kSampleFile);
  const std::string vocabulary = vocabulary_of(sample);
  write_all(d.small + gk::context::kVocabularyFile, vocabulary);
  write_all(d.large + gk::context::kVocabularyFile, vocabulary);
  const int64_t copies = (kLargeSample + items - 1) / items;
  std::ofstream out(d.large + gk::context::kSampleFile, std::ios::binary | std::ios::trunc);
  for (int64_t c = 0; c < copies; ++c) out << sample;
  d.small_items = static_cast<int32_t>(items);
  d.large_items = copies * items;
  std::printf("sample: %lld items (Brown corpus), repeated to %lld; vocabulary: %d most frequent tokens\n",
              static_cast<long long>(items), static_cast<long long>(d.large_items), kVocabularySize);
  return d;
}

// The indexed job on one library, word_count items, as one measured run.
std::function<bool()> indexed_job(const Datasets& d, const char* library, int32_t word_count) {
  return [base = d.base, library, word_count] {
    return gk::context::build_context_table(base, "bench", library, word_count, kVocabularySize) == word_count;
  };
}

// The literal job on the small library, once, and its table against the
// indexed job's. False when it fails or the tables differ.
bool literal_against(const Datasets& d, const Run& fast) {
  const std::string literal_path = d.small + "bg_literal.txt";
  Run slow = in_child([&] {
    return gk::reference::literal_context_table(d.small, d.small_items, kVocabularySize, literal_path);
  });
  print("literal job", slow);
  const std::string literal_table = gk::reference::canonical_graph_file(read_all(literal_path));
  const bool same = gk::reference::is_graph_file(literal_table) &&
                    gk::reference::canonical_graph_file(read_all(d.small + gk::context::kTableFile)) == literal_table;
  std::printf("  speed-up %.0fx; tables %s\n", slow.seconds / fast.seconds,
              same ? "the same (up to the order of equal counts)" : "DIFFER");
  return slow.ok && same;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const std::string work = options.work.empty() ? make_work_folder() : options.work;
  const Datasets d = lay_out_datasets(options.brown.empty() ? brown_folder() : options.brown, work);

  std::printf("%d items:\n", d.small_items);
  const Run fast = median_of(kRuns, indexed_job(d, "small", d.small_items));
  print("indexed job (median of 5)", fast);
  bool ok = fast.ok;
  if (options.literal) ok = literal_against(d, fast) && ok;
  std::printf("%d items:\n", kLargeSample);
  const Run big = median_of(kRuns, indexed_job(d, "large", kLargeSample));
  print("indexed job (median of 5)", big);
  ok = big.ok && ok;

  if (options.work.empty()) fs::remove_all(work);
  if (!ok) std::printf("FAILED\n");
  return ok ? 0 : 1;
}
