// Token pipeline and corpus writer throughput on the Brown sample.
//   bench_text [google benchmark flags]
// Targets: token pipeline >= 500 MB/s on one core; corpus writer >= 50 M
// token items/s.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/brown_sample.h"
#include "extract/corpus_writer.h"
#include "graph_korvish.h"
#include "text/corpus_names.h"
#include "text/stop_words.h"
#include "text/token_pipeline.h"

namespace {

constexpr std::size_t kTextBytes = 100u << 20;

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

int32_t load_stop_words() {
  std::string path = std::filesystem::temp_directory_path() / ("gk-stop-" + std::to_string(getpid()));
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(gk::bench::stop_word_list(), f);
  std::fclose(f);
  int32_t n = gk::text::stop_words_loader(path.c_str());
  std::remove(path.c_str());
  return n;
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

// What the extraction jobs do: every token of the text, stop set look-up.
void BM_JobTokenPipeline(benchmark::State& state) {
  const auto& texts = paragraphs();
  gk::text::StopSet stops(load_stop_words());
  std::size_t bytes = 0, kept = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      gk::text::for_each_token(t, [&](const auto& tok) { kept += !stops.contains(tok); });
      bytes += t.size();
    }
  }
  benchmark::DoNotOptimize(kept);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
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
  std::string prefix = std::filesystem::temp_directory_path() / ("gk-corpus-" + std::to_string(getpid()) + "-");
  int64_t items = 0;
  for (auto _ : state) {
    gk::extract::CorpusWriter w;
    w.open(prefix, 0, 0, gk::extract::CorpusWriter::Mode::write);
    for (int rep = 0; rep < 10; ++rep)
      for (const auto& t : tokens) w.token(t);
    if (!w.close()) state.SkipWithError(w.error().c_str());
    items += 10 * static_cast<int64_t>(tokens.size());
  }
  for (int i = 0; i < 2; ++i) std::remove(gk::text::numbered_corpus_file(prefix, i).c_str());
  state.SetItemsProcessed(items);
}

}  // namespace

BENCHMARK(BM_TokenizerAndChecker)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_JobTokenPipeline)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_TokensOnly)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CorpusWriter)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
