// Speed of graph_builder on the Brown sample, against the literal reference.
//
//   graph_bench [--sample DIR] [--keep]
//
// Builds one corpus file from the sample (a document marker per file, a block
// marker per paragraph, every clean token; no stop words dropped), repeated
// until it holds more than 10,000,000 items, and a vocabulary of its 12,000
// most frequent tokens. Then, each in a fresh process as a host starts one,
// so that the matrix starts at zero and the peak memory is the job's own,
// timed around the job and as a whole process, start to reaping (median of
// five runs for the job and the floor, one run of the literal reference):
//   - graph_builder over 10,000,000 items (row_limit 6,000, column_limit 12,000);
//   - graph_builder and the literal reference over the first 1,000,000 items,
//     whose graph files must agree (equal counts may stand in any order);
//   - the floor: a pass that only reads and looks up 10,000,000 items.
// --sample defaults to the folder of scripts/fetch-sample.sh; --keep leaves
// the work folder in place.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/fresh_process.h"
#include "graph/word_index.h"
#include "graph/window_pass.h"
#include "graph_korvish.h"
#include "reference/graph_file_form.h"
#include "reference/literal_graph_builder.h"
#include "text/corpus_names.h"
#include "text/token_pipeline.h"

namespace {

// The whole matrix, and a corpus file up to the item limit's cap.
constexpr int32_t kRows = std::extent_v<decltype(graph)>, kColumns = std::extent_v<decltype(graph), 1>;
constexpr int32_t kVocabularySize = kColumns;
constexpr double kMatrixMB = sizeof graph / 1e6;
constexpr int64_t kFullItems = gk::graph::kItemLimitCap;
constexpr int64_t kPrefixItems = 1'000'000;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "graph_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& text, int times = 1) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < times; ++i) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out.flush()) die("cannot write " + path);
}

std::string sample_dir() {
  FILE* pipe = ::popen(GK_SOURCE_DIR "/scripts/fetch-sample.sh --print-dir", "r");
  if (!pipe) die("cannot run fetch-sample.sh");
  char line[4096] = {};
  bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  if (::pclose(pipe) != 0 || !got) die("fetch-sample.sh failed");
  std::string dir(line);
  while (!dir.empty() && dir.back() == '\n') dir.pop_back();
  return dir;
}

// One repetition of the corpus and its token frequencies.
struct Sample {
  std::string items;
  int64_t item_count = 0;
  std::unordered_map<std::string, int64_t> frequency;
};

Sample read_sample(const std::string& dir) {
  Sample s;
  std::istringstream names(read_all(dir + "/files.txt"));
  int32_t doc = 0, block = 0;
  for (std::string name; std::getline(names, name);) {
    s.items += "<doc_id=" + std::to_string(++doc) + ">,";
    ++s.item_count;
    std::istringstream paragraphs(read_all(dir + "/" + name + ".txt"));
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
      s.items += "[block_id=" + std::to_string(++block) + "],";
      ++s.item_count;
      gk::text::for_each_token(paragraph, [&](std::string_view token) {
        s.items.append(token).push_back(',');
        ++s.item_count;
        ++s.frequency[std::string(token)];
      });
    }
  }
  return s;
}

std::string top_words(const Sample& s, std::size_t n) {
  std::vector<std::pair<int64_t, std::string>> ranked;
  for (const auto& [word, count] : s.frequency) ranked.emplace_back(-count, word);
  std::sort(ranked.begin(), ranked.end());
  if (ranked.size() < n) die("the sample has fewer than " + std::to_string(n) + " distinct tokens");
  std::string list;
  for (std::size_t i = 0; i < n; ++i) list += ranked[i].second + ",";
  return list;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// --- child side: one measurement in a fresh process, its time on stdout ---

// The floor: the job's reads and look-ups alone, counting nothing. Gives
// " <items read> <items found>".
std::string floor_pass(const std::string& prefix, const std::string& vocab) {
  static gk::graph::WordIndex vocabulary;
  if (gk::output::Refusal why = vocabulary.load(vocab.c_str(), kVocabularySize, kVocabularySize, kColumns))
    die(gk::output::describe(vocab, why));
  const std::string corpus = gk::text::numbered_corpus_file(prefix, 0);
  gk::UniqueFd fd;
  if (gk::output::Refusal why = gk::output::open_list(corpus, fd)) die(gk::output::describe(corpus, why));
  gk::graph::IndexStream items(fd.get(), vocabulary, kFullItems);
  static int32_t chunk[8192];
  int64_t read = 0, found = 0;
  for (std::size_t got; (got = items.read(chunk, std::size(chunk))) > 0;) {
    read += static_cast<int64_t>(got);
    for (std::size_t i = 0; i < got; ++i) found += chunk[i] >= 0;
  }
  return " " + std::to_string(read) + " " + std::to_string(found);
}

// Runs one kind of measurement; its result (0 when it worked), and in
// `extra` what it has to tell besides its time.
int32_t run_kind(const std::string& kind, const std::string& work, std::string& extra) {
  const std::string prefix = work + "/corpus", vocab = work + "/vocabulary.txt";
  if (kind == "full")
    return graph_builder(nullptr, nullptr, prefix.c_str(), vocab.c_str(), 1, kFullItems, kRows, kColumns,
                         kVocabularySize, (work + "/full.txt").c_str());
  if (kind == "prefix")
    return graph_builder(nullptr, nullptr, prefix.c_str(), vocab.c_str(), 1, kPrefixItems, kRows, kColumns,
                         kVocabularySize, (work + "/prefix.txt").c_str());
  if (kind == "literal")
    return gk::reference::literal_graph_builder(prefix, vocab, 1, kPrefixItems, kRows, kColumns, kVocabularySize,
                                                work + "/literal.txt")
               ? 0
               : -1;
  if (kind == "floor") {
    extra = floor_pass(prefix, vocab);
    return 0;
  }
  die("unknown measurement " + kind);
}

int run_child(const std::string& kind, const std::string& work) {
  const auto start = std::chrono::steady_clock::now();
  std::string extra;
  const int32_t result = run_kind(kind, work, extra);
  const double t = seconds_since(start);
  if (result != 0) die(kind + " returned " + std::to_string(result));
  std::printf("%.6f%s\n", t, extra.c_str());
  return 0;
}

// --- parent side ---

struct Measurement {
  double seconds = 0;        // around the job, in its fresh process
  double whole_seconds = 0;  // the fresh process, start to reaping
  double peak_mb = 0;
  std::string extra;
};

Measurement measure(const std::string& kind, const std::string& work) {
  const gk::bench::FreshRun run = gk::bench::run_fresh({"--child", kind, work});
  if (!run.ok) die("measurement " + kind + " failed");
  Measurement m;
  m.seconds = run.job_seconds;
  m.whole_seconds = run.whole_seconds;
  m.extra = run.rest;
  m.peak_mb = run.peak_mib * 1024 * 1024 / 1e6;
  return m;
}

// The job's figures are those of the median of five runs.
Measurement median_of_5(const std::string& kind, const std::string& work) {
  std::vector<Measurement> runs;
  for (int i = 0; i < 5; ++i) runs.push_back(measure(kind, work));
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
  return runs[2];
}

struct Options {
  std::string sample;  // empty: the folder of scripts/fetch-sample.sh
  bool keep = false;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--sample" && i + 1 < argc) {
      options.sample = argv[++i];
    } else if (a == "--keep") {
      options.keep = true;
    } else {
      std::fprintf(stderr, "usage: graph_bench [--sample DIR] [--keep]\n");
      std::exit(2);
    }
  }
  return options;
}

std::string make_work_folder() {
  char work_template[] = "/tmp/gk-graph-bench-XXXXXX";
  if (!::mkdtemp(work_template)) die("mkdtemp");
  return work_template;
}

// The vocabulary and the corpus file, the sample repeated past the item cap.
void write_inputs(const std::string& sample, const std::string& work) {
  Sample s = read_sample(sample);
  int repeats = static_cast<int>(kFullItems / s.item_count) + 1;
  write_all(work + "/vocabulary.txt", top_words(s, kVocabularySize));
  write_all(work + "/corpus0.txt", s.items, repeats);
  std::printf("corpus: %lld items per repetition, %d repetitions, %lld items; vocabulary %d words\n",
              static_cast<long long>(s.item_count), repeats, static_cast<long long>(s.item_count) * repeats,
              kVocabularySize);
}

struct Figures {
  Measurement full, prefix, literal, floor;
};

// Each in processes of its own; the literal reference runs once.
Figures measure_all(const std::string& work) {
  Figures f;
  f.full = median_of_5("full", work);
  f.prefix = median_of_5("prefix", work);
  f.literal = measure("literal", work);
  f.floor = median_of_5("floor", work);
  return f;
}

struct Agreement {
  bool same = false;       // up to the order of equal counts
  bool identical = false;  // byte for byte
};

// The job's and the literal reference's graph files of the prefix.
Agreement compare_prefix_files(const std::string& work) {
  const std::string fast = read_all(work + "/prefix.txt"), literal = read_all(work + "/literal.txt");
  const std::string literal_form = gk::reference::canonical_graph_file(literal);
  Agreement a;
  a.same = gk::reference::is_graph_file(literal_form) && gk::reference::canonical_graph_file(fast) == literal_form;
  a.identical = fast == literal;
  return a;
}

void print_figures(const Figures& f, const Agreement& agreement) {
  auto rate = [](int64_t items, double s) { return static_cast<double>(items) / s; };
  auto line = [&](const char* what, int64_t items, const Measurement& m) {
    std::printf("%-34s %7.3f s in the job (%11.0f items/s), %7.3f s whole process; peak %6.1f MB\n", what,
                m.seconds, rate(items, m.seconds), m.whole_seconds, m.peak_mb);
  };
  line(("graph_builder, " + std::to_string(kFullItems) + " items:").c_str(), kFullItems, f.full);
  line(("graph_builder, " + std::to_string(kPrefixItems) + " items:").c_str(), kPrefixItems, f.prefix);
  line(("literal reference, " + std::to_string(kPrefixItems) + " items:").c_str(), kPrefixItems, f.literal);
  line(("floor (read + look-up), " + std::to_string(kFullItems) + ":").c_str(), kFullItems, f.floor);
  std::printf("floor: read, found:%s\n", f.floor.extra.c_str());
  std::printf("peak of the job: matrix + %.1f MB (target: matrix + 64 MB)\n", f.full.peak_mb - kMatrixMB);
  std::printf("job / floor: %.2fx in the job, %.2fx as whole processes (target 1.6x)\n",
              f.full.seconds / f.floor.seconds, f.full.whole_seconds / f.floor.whole_seconds);
  std::printf("speed-up over the literal reference: %.0fx in the job, %.0fx as whole processes (target 100x)\n",
              rate(kFullItems, f.full.seconds) / rate(kPrefixItems, f.literal.seconds),
              rate(kFullItems, f.full.whole_seconds) / rate(kPrefixItems, f.literal.whole_seconds));
  std::printf("graph files on the %lld-item prefix: %s%s\n", static_cast<long long>(kPrefixItems),
              agreement.same ? "agree" : "DIFFER",
              agreement.same ? (agreement.identical ? " (byte for byte)" : " (up to the order of equal counts)") : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[2], argv[3]);
  const Options options = parse_options(argc, argv);
  const std::string work = make_work_folder();
  write_inputs(options.sample.empty() ? sample_dir() : options.sample, work);
  ::sync();  // no write-back of the new files during the measurements
  const Figures figures = measure_all(work);
  const Agreement agreement = compare_prefix_files(work);
  print_figures(figures, agreement);
  if (options.keep) std::printf("work folder kept: %s\n", work.c_str());
  else std::filesystem::remove_all(work);
  return agreement.same ? 0 : 1;
}
