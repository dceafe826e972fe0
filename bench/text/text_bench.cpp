// Token pipeline and corpus writer throughput on the Brown sample.
//   bench_text [google benchmark flags]
// Targets: the extraction jobs' token pipeline >= 500 MB/s on one core;
// corpus writer >= 50 M token items/s.
//
// BM_JobTokenPipeline runs the jobs' own per-text loop (write_token_items:
// split, clean, stop-word test, each kept token written as an item) over the
// sample's paragraphs repeated to 100 MB, into real corpus files in a work
// folder under the temporary folder ($TMPDIR), opened afresh for each
// iteration outside the timing. When it has run, the same loop then runs in
// five fresh processes (bench_text --child TEXT WORK) that read the text from
// a file (one paragraph a line, mapped), load the stop-word list and write
// the corpus as a job does; the summary gives the figure in process, in the
// fresh process's job (stop-word list to closed corpus) and as a whole
// process (start to reaping: loading, mapping the text, exit), each against
// the target.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/brown_sample.h"
#include "common/fresh_process.h"
#include "common/unique_fd.h"
#include "extract/corpus_writer.h"
#include "extract/token_items.h"
#include "graph_korvish.h"
#include "text/corpus_names.h"
#include "text/stop_words.h"
#include "text/token_pipeline.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTextBytes = 100u << 20;
constexpr double kTargetMBs = 500;
constexpr int kFreshRuns = 5;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_text: %s\n", why.c_str());
  std::exit(1);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The folder for the stop-word list, the child's text and the corpus files;
// removed at exit.
class WorkFolder {
 public:
  WorkFolder() {
    std::string templ = (fs::temp_directory_path() / "gk-text-bench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) die("cannot make a work folder");
    path_ = templ;
  }
  ~WorkFolder() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& work_folder() {
  static const WorkFolder folder;
  return folder.path();
}

std::string stop_list_path(const std::string& work) { return work + "/stop_words.txt"; }
std::string child_prefix(const std::string& work) { return work + "/child_"; }

// The sample's paragraphs, repeated to at least 100 MB.
const std::vector<std::string>& paragraphs() {
  static std::vector<std::string> all = [] {
    std::vector<std::string> once;
    for (auto& f : gk::bench::load_sample())
      for (auto& p : f.paragraphs) once.push_back(p);
    std::vector<std::string> out;
    std::size_t bytes = 0;
    while (bytes < kTextBytes)
      for (auto& p : once) out.push_back(p), bytes += p.size();
    return out;
  }();
  return all;
}

std::size_t text_bytes() {
  static const std::size_t bytes = [] {
    std::size_t sum = 0;
    for (const auto& p : paragraphs()) sum += p.size();
    return sum;
  }();
  return bytes;
}

// The stop-word list in the work folder, written once; its path.
const std::string& stop_list() {
  static const std::string path = [] {
    std::string p = stop_list_path(work_folder());
    if (!(std::ofstream(p, std::ios::binary) << gk::bench::stop_word_list())) die("cannot write " + p);
    return p;
  }();
  return path;
}

int32_t load_stop_words() { return gk::text::stop_words_loader(stop_list().c_str()); }

// Removes the numbered corpus files from number 0 on.
void remove_corpus(const std::string& prefix) {
  for (int32_t i = 0; fs::remove(gk::text::numbered_corpus_file(prefix, i)); ++i) {
  }
}

// What a host does: tokenizer() on a copy, then the exported checker per token.
void BM_TokenizerAndChecker(benchmark::State& state) {
  const auto& texts = paragraphs();
  int32_t n = load_stop_words();
  std::string copy;
  std::size_t bytes = 0, kept = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      copy.assign(t);
      int32_t count = tokenizer(copy.data());
      for (int32_t i = 0; i < count; ++i) kept += stop_words_checker(my_tokens[i], n) == 0;
      bytes += t.size();
    }
  }
  benchmark::DoNotOptimize(kept);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// What the extraction jobs do with each document's text, into corpus files.
void BM_JobTokenPipeline(benchmark::State& state) {
  const auto& texts = paragraphs();
  const auto stops = std::make_unique<gk::text::StopSet>(load_stop_words());
  const std::string prefix = work_folder() + "/job_";
  std::size_t bytes = 0;
  int64_t items = 0;
  for (auto _ : state) {
    state.PauseTiming();
    gk::extract::CorpusWriter writer;
    if (!writer.open(prefix, 0, 0, gk::extract::CorpusWriter::Mode::write)) state.SkipWithError(writer.error().c_str());
    state.ResumeTiming();
    for (const auto& t : texts) gk::extract::write_token_items(t, *stops, writer);
    if (!writer.close()) state.SkipWithError(writer.error().c_str());
    bytes += text_bytes();
    items += int64_t{writer.file_number()} * gk::extract::kTokenCap + writer.token_count();
  }
  remove_corpus(prefix);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["items"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kAvgIterations);
}

// The split and clean alone, the floor of the pipeline.
void BM_TokensOnly(benchmark::State& state) {
  const auto& texts = paragraphs();
  std::size_t bytes = 0, seen = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      gk::text::for_each_token(t, [&](std::string_view tok) { seen += tok.size(); });
      bytes += t.size();
    }
  }
  benchmark::DoNotOptimize(seen);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_CorpusWriter(benchmark::State& state) {
  std::vector<std::string> tokens;
  for (auto& f : gk::bench::load_sample())
    for (auto& p : f.paragraphs)
      gk::text::for_each_token(p, [&](std::string_view t) { tokens.emplace_back(t); });
  const std::string prefix = work_folder() + "/writer_";
  int64_t items = 0;
  for (auto _ : state) {
    gk::extract::CorpusWriter w;
    w.open(prefix, 0, 0, gk::extract::CorpusWriter::Mode::write);
    for (int rep = 0; rep < 10; ++rep)
      for (const auto& t : tokens) w.token(t);
    if (!w.close()) state.SkipWithError(w.error().c_str());
    items += 10 * static_cast<int64_t>(tokens.size());
  }
  remove_corpus(prefix);
  state.SetItemsProcessed(items);
}

// --- the job in a fresh process ---

// A read-only mapping of a whole file.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    gk::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) die("cannot open " + path);
    size_ = static_cast<std::size_t>(st.st_size);
    // Mapped in full at once: the pages are the input's reading, which the
    // whole process pays and the job's own time leaves out.
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
    if (p == MAP_FAILED) die("cannot map " + path);
    data_ = static_cast<const char*>(p);
  }
  ~MappedFile() { ::munmap(const_cast<char*>(data_), size_); }
  std::string_view view() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Child: the job's work on the text file, one paragraph a line. Prints the
// seconds from the stop-word list's load to the corpus's close (the text
// mapped before), then the bytes of text and the token items written.
int run_child(const std::string& text_path, const std::string& work) {
  const MappedFile text(text_path);
  const auto start = std::chrono::steady_clock::now();
  const auto stops = std::make_unique<gk::text::StopSet>(gk::text::stop_words_loader(stop_list_path(work).c_str()));
  const std::string prefix = child_prefix(work);
  gk::extract::CorpusWriter writer;
  if (!writer.open(prefix, 0, 0, gk::extract::CorpusWriter::Mode::write)) die(writer.error());
  std::size_t bytes = 0;
  for (std::string_view rest = text.view(); !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    gk::extract::write_token_items(rest.substr(0, end), *stops, writer);
    bytes += end;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  if (!writer.close()) die(writer.error());
  const double seconds = seconds_since(start);
  const int64_t items = int64_t{writer.file_number()} * gk::extract::kTokenCap + writer.token_count();
  std::printf("%.6f %zu %lld\n", seconds, bytes, static_cast<long long>(items));
  return 0;
}

// Keeps BM_JobTokenPipeline's rate for the summary.
class JobRateReporter : public benchmark::ConsoleReporter {
 public:
  // In colour on a terminal only, as the default reporter.
  JobRateReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_name.function_name == "BM_JobTokenPipeline" && run.run_type == Run::RT_Iteration && !run.error_occurred)
        job_mb_s = run.counters.at("bytes_per_second").value / 1e6;
    ConsoleReporter::ReportRuns(runs);
  }
  double job_mb_s = 0;  // 0 when it did not run
};

void print_rate(const char* what, double mb_s, const std::string& detail) {
  std::printf("  %-34s %7.1f MB/s, %.2fx the target%s\n", what, mb_s, mb_s / kTargetMBs, detail.c_str());
}

// The job in fresh processes, and the three figures against the target.
void summarize(double in_process_mb_s) {
  const std::string work = work_folder();
  stop_list();  // the child loads it as a job does
  const std::string text_path = work + "/text.txt";
  {
    std::ofstream out(text_path, std::ios::binary);
    for (const auto& p : paragraphs()) out << p << '\n';
    if (!out.flush()) die("cannot write " + text_path);
  }
  const std::string prefix = child_prefix(work);
  const gk::bench::FreshRun run = gk::bench::median_fresh_run(kFreshRuns, {"--child", text_path, work},
                                                              [&] { remove_corpus(prefix); });
  if (!run.ok) die("the fresh process failed");
  remove_corpus(prefix);
  const double mb = static_cast<double>(text_bytes()) / 1e6;
  char detail[160];
  std::printf("\nThe jobs' token pipeline, %.1f MB of the Brown sample; target %.0f MB/s on one core:\n", mb,
              kTargetMBs);
  print_rate("in process (BM_JobTokenPipeline):", in_process_mb_s, "");
  std::snprintf(detail, sizeof detail, " (%.3f s, median of %d)", run.job_seconds, kFreshRuns);
  print_rate("fresh process, in the job:", mb / run.job_seconds, detail);
  std::snprintf(detail, sizeof detail, " (%.3f s: user %.3f s, system %.3f s; peak %.1f MiB)", run.whole_seconds,
                run.user_seconds, run.system_seconds, run.peak_mib);
  print_rate("fresh process, whole process:", mb / run.whole_seconds, detail);
  long long child_bytes = 0, items = 0;
  std::sscanf(run.rest.c_str(), "%lld %lld", &child_bytes, &items);
  std::printf("  token items written: %lld in the fresh process (%lld bytes of text)\n", items, child_bytes);
}

}  // namespace

BENCHMARK(BM_TokenizerAndChecker)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_JobTokenPipeline)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_TokensOnly)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CorpusWriter)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  JobRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.job_mb_s > 0) summarize(reporter.job_mb_s);
  benchmark::Shutdown();
  return 0;
}
