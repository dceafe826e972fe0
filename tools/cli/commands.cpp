#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "corpus_files.h"
#include "heatmap.h"
#include "progress.h"
#include "vocab.h"

namespace gk::cli {

namespace {

bool show_progress(const Args& args) { return progress_wanted(STDERR_FILENO, args.flag("quiet")); }

// --- vocab -----------------------------------------------------------------

constexpr Option kVocabOptions[] = {
    {"corpus-prefix", "PREFIX", "read the corpus files PREFIX0.txt, PREFIX1.txt, ..."},
    {"file-count", "N", "number of corpus files under --corpus-prefix"},
    {"vocabulary", "FILE", "vocabulary file to write", true},
    {"words", "N", "number of words to write", false, "1000"},
    kQuietOption,
};

int run_vocab(const Args& args) {
  std::vector<std::string> files = corpus_inputs(args);
  auto words = static_cast<std::size_t>(args.integer("words", 1, 100'000'000));
  std::string path(args.text("vocabulary"));

  TokenCounter counter;
  {
    ReadStatus read(total_size(files));
    ProgressLine progress(STDERR_FILENO, show_progress(args), [&] { return "vocab: " + read(); });
    for (const auto& f : files) counter.add_file(f);
  }
  auto top = counter.most_frequent(words);
  write_word_list(path, top);
  std::printf("%zu words written to %s (%s token items, %s distinct words)\n", top.size(),
              path.c_str(), group_digits(counter.tokens()).c_str(),
              group_digits(static_cast<std::int64_t>(counter.distinct())).c_str());
  return 0;
}

// --- neighbours ------------------------------------------------------------

constexpr Option kNeighboursOptions[] = {
    {"graph", "FILE", "graph file to read", true},
    {"top", "N", "print at most N neighbours (default all)"},
};

int run_neighbours(const Args& args) {
  const std::string& word = args.operands().front();
  std::string path(args.text("graph"));
  std::size_t top = args.has("top") ? static_cast<std::size_t>(args.integer("top", 1, INT32_MAX))
                                    : SIZE_MAX;
  auto line = find_graph_line(path, word);
  if (!line) throw Failure("'" + word + "' has no line in " + path);
  if (line->neighbours.empty())
    std::printf("'%s' lists no neighbours in %s\n", word.c_str(), path.c_str());
  else
    std::fputs(format_neighbours(*line, top).c_str(), stdout);
  return 0;
}

// --- heatmap ---------------------------------------------------------------

constexpr Option kHeatmapOptions[] = {
    {"graph", "FILE", "graph file to draw", true},
    {"out", "FILE", "PNG file to write", true},
    {"words", "K", "draw the first K row words against the same words", false, "50"},
    {"cell", "PX", "side of a cell in pixels", false, "8"},
};

int run_heatmap(const Args& args) {
  std::string graph(args.text("graph")), out(args.text("out"));
  auto k = args.int32("words", 1, 6000);
  auto cell = args.int32("cell", 1, 64);
  if (static_cast<std::int64_t>(k) * cell > kMaxHeatmapSide)
    throw UsageError("--words " + std::to_string(k) + " with --cell " + std::to_string(cell) +
                     " exceeds " + std::to_string(kMaxHeatmapSide) + " pixels a side");
  CountBlock block = block_from_graph_file(graph, static_cast<std::size_t>(k));
  if (block.rows.empty()) throw Failure(graph + ": no lines to draw");
  render_heatmap(block, static_cast<std::uint32_t>(cell), out);
  std::printf("%zu x %zu words drawn to %s (%zu x %zu pixels, largest count %s)\n",
              block.rows.size(), block.columns.size(), out.c_str(), block.columns.size() * cell,
              block.rows.size() * cell, group_digits(block.largest()).c_str());
  return 0;
}

constexpr Command kCommands[] = {
    {"vocab", "Write a vocabulary file: the most frequent token items of corpus files",
     "[FILE...]", 0, -1, kVocabOptions,
     "Counts the token items of the corpus files (items that begin with a letter;\n"
     "document and block markers are left out) and writes the N most frequent as a\n"
     "comma-terminated list, most frequent first, equal counts in byte order of the\n"
     "words. Each file is read to its end or to its first empty item, as the jobs\n"
     "read it. Give the files as operands, or --corpus-prefix and --file-count as\n"
     "for the graph job.",
     run_vocab},
    {"neighbours", "Print the listed neighbours of a word in a graph file", "WORD", 1, 1,
     kNeighboursOptions,
     "Prints the line of WORD as a table in the order of the file (largest count\n"
     "first). Exit status 1 when the file has no line for WORD.",
     run_neighbours},
    {"heatmap", "Draw a block of a graph file as a PNG heat map", "", 0, 0, kHeatmapOptions,
     "Rows are the first K lines of the graph file, columns the same words in the\n"
     "same order; a cell shows the count that the row lists for the column's word\n"
     "(none listed: 0), coloured with setRGB on log(1 + count) / log(1 + largest).",
     run_heatmap},
};

}  // namespace

std::span<const Command> tool_commands() { return kCommands; }

std::string format_neighbours(const GraphLine& line, std::size_t top) {
  std::size_t n = std::min(top, line.neighbours.size());
  std::size_t rank_width = std::max<std::size_t>(4, std::to_string(n).size());
  std::size_t word_width = 4, count_width = 5;
  for (std::size_t i = 0; i < n; ++i) {
    word_width = std::max(word_width, line.neighbours[i].word.size());
    count_width = std::max(count_width, std::to_string(line.neighbours[i].count).size());
  }
  auto row = [&](const std::string& rank, const std::string& word, const std::string& count) {
    return std::string(rank_width - rank.size(), ' ') + rank + "  " + word +
           std::string(word_width - word.size(), ' ') + "  " +
           std::string(count_width - count.size(), ' ') + count + "\n";
  };
  std::string table = row("rank", "word", "count");
  for (std::size_t i = 0; i < n; ++i)
    table += row(std::to_string(i + 1), line.neighbours[i].word,
                 std::to_string(line.neighbours[i].count));
  return table;
}

}  // namespace gk::cli
