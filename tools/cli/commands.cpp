#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "corpus_files.h"
#include "demo.h"
#include "heatmap.h"
#include "jobs.h"
#include "progress.h"
#include "report.h"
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
  std::int32_t words = args.int32("words", 1, 100'000'000);
  std::string path(args.text("vocabulary"));

  VocabularyOutcome done;
  {
    ReadStatus read(total_size(files));
    ProgressLine progress(STDERR_FILENO, show_progress(args), [&] { return "vocab: " + read(); });
    done = write_vocabulary(files, words, path);
  }
  std::printf("%d words written to %s (%s token items, %s distinct words)\n", done.words,
              path.c_str(), group_digits(done.tokens).c_str(), group_digits(done.distinct).c_str());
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
    {"out", "FILE", "picture to write: FILE.svg or FILE.png", true},
    {"words", "K", "draw the first K row words against the same words", false, "50"},
    {"cell", "PX", "side of a cell in pixels", false, "12"},
    kOrderOption, kRampOption, kScaleOption,
};

// The size of a heat map from its options: K words, a cell of PX pixels.
struct HeatmapSize {
  std::int32_t words, cell;
};

HeatmapSize heatmap_size(const Args& args, std::string_view words_option) {
  auto k = args.int32(words_option, 1, 6000);
  auto cell = args.int32("cell", 1, 64);
  if (static_cast<std::int64_t>(k) * cell > kMaxHeatmapSide)
    throw UsageError("--" + std::string(words_option) + " " + std::to_string(k) + " with --cell " +
                     std::to_string(cell) + " exceeds " + std::to_string(kMaxHeatmapSide) +
                     " pixels a side");
  return {k, cell};
}

// The picture options, checked before any work.
struct HeatmapRequest {
  HeatmapSize size;
  Order order;
  HeatmapStyle style;
};

HeatmapRequest heatmap_request(const Args& args, std::string_view words_option,
                               std::string_view out_option) {
  HeatmapRequest request{heatmap_size(args, words_option), order_option(args), {}};
  check_picture_name(out_option, args.text(out_option));
  check_order_size(request.order, static_cast<std::size_t>(request.size.words));
  request.style.cell = static_cast<std::uint32_t>(request.size.cell);
  request.style.ramp = ramp_option(args);
  request.style.scale = scale_option(args);
  return request;
}

void draw_heatmap(const CountBlock& block, const HeatmapRequest& request, const std::string& out,
                  const char* what, bool summary) {
  HeatmapLayout layout = render_heatmap(ordered(block, request.order), request.style, out);
  if (!summary) return;
  std::printf("%zu x %zu words%s drawn to %s (%u x %u pixels, largest count %s)\n",
              block.rows.size(), block.columns.size(), what, out.c_str(), layout.width,
              layout.height, group_digits(block.largest()).c_str());
}

int run_heatmap(const Args& args) {
  std::string graph(args.text("graph")), out(args.text("out"));
  HeatmapRequest request = heatmap_request(args, "words", "out");
  CountBlock block = block_from_graph_file(graph, static_cast<std::size_t>(request.size.words));
  if (block.rows.empty()) throw Failure(graph + ": no lines to draw");
  request.style.title = heatmap_title(graph, "", block.rows.size(), request.order);
  draw_heatmap(block, request, out, "", true);
  return 0;
}

// --- the jobs ------------------------------------------------------------------

// Job commands print a summary line; --quiet drops it with the progress line.
constexpr Option kJobQuietOption{"quiet", "", "no progress display and no summary line"};
constexpr Option kSummaryQuietOption{"quiet", "", "no summary line"};

bool quiet(const Args& args) { return args.flag("quiet"); }
bool job_progress(const Args& args) { return progress_wanted(STDERR_FILENO, quiet(args)); }

constexpr Option kDbOption{"db", "NAME", "database name", true};
constexpr Option kCollectionOption{"collection", "NAME", "collection name", true};
constexpr Option kUriOption{"uri", "URI", "MongoDB connection URI", true};
constexpr Option kStopWordsOption{"stop-words", "FILE", "stop-word list (comma-terminated)", true};
constexpr Option kTextKeyOption{"text-key", "FIELD", "document field that holds the text", false,
                                "text"};
constexpr Option kFileNumberOption{"file-number", "N", "number of the first corpus file", false, "0"};
constexpr Option kTokenCountOption{"token-count", "N", "token items already in that file", false,
                                   "0"};

constexpr Option kExtractOptions[] = {
    kDbOption, kCollectionOption, kUriOption, kStopWordsOption,
    {"corpus-prefix", "PREFIX", "write the corpus files PREFIXn.txt from n = --file-number", true},
    kTextKeyOption,
    {"append", "", "append to the first corpus file instead of emptying it"},
    kFileNumberOption, kTokenCountOption, kJobQuietOption,
};

constexpr Option kExtractSingleOptions[] = {
    kDbOption, kCollectionOption, kUriOption, kStopWordsOption,
    {"corpus-prefix", "PREFIX", "write PREFIXbow.txt, then PREFIX1.txt, PREFIX2.txt, ...", true},
    kTextKeyOption, kJobQuietOption,
};

constexpr Option kExtractLegacyOptions[] = {
    kDbOption, kCollectionOption, kUriOption, kStopWordsOption,
    {"corpus-prefix", "PREFIX", "write the corpus files PREFIXn.txt from n = --file-number", true},
    kTextKeyOption,
    {"start-doc", "N",
     "start document number; 0 empties the first corpus file, any other appends to it", false, "0"},
    kFileNumberOption, kTokenCountOption, kJobQuietOption,
};

ExtractJob extract_job(const Args& args, ExtractJob::Kind kind) {
  ExtractJob job;
  job.kind = kind;
  job.db = args.text("db");
  job.collection = args.text("collection");
  job.uri = args.text("uri");
  job.stop_words = args.text("stop-words");
  job.corpus_prefix = args.text("corpus-prefix");
  job.text_key = args.text("text-key");
  if (kind == ExtractJob::Kind::main) job.append_flag = args.flag("append") ? 1 : 0;
  if (kind == ExtractJob::Kind::legacy) job.append_flag = args.int32("start-doc", INT32_MIN, INT32_MAX);
  if (kind != ExtractJob::Kind::single) {
    job.file_number = args.int32("file-number", 0, INT32_MAX);
    job.token_count = args.int32("token-count", 0, INT32_MAX);
  }
  return job;
}

int run_extraction(const Args& args, ExtractJob::Kind kind) {
  ExtractJob job = extract_job(args, kind);
  ExtractOutcome done = run_extract(job, job_progress(args));
  if (!quiet(args)) {
    std::int32_t files = done.last_file - job.first_file() + 1;
    std::printf("%s token items in the last corpus file %s (%d corpus file%s written)\n",
                group_digits(done.tokens).c_str(), job.corpus_file(done.last_file).c_str(), files,
                files == 1 ? "" : "s");
  }
  return 0;
}

int run_extract_main(const Args& args) { return run_extraction(args, ExtractJob::Kind::main); }
int run_extract_single(const Args& args) { return run_extraction(args, ExtractJob::Kind::single); }
int run_extract_legacy(const Args& args) { return run_extraction(args, ExtractJob::Kind::legacy); }

constexpr Option kVocabularyOption{"vocabulary", "FILE", "vocabulary file (comma-terminated)", true};
constexpr Option kGraphOutOption{"graph", "FILE", "graph file to write", true};
constexpr Option kRowLimitOption{
    "row-limit", "N",
    "centres counted: words 0 .. N-1; lines for 0 .. N-2 (default: vocabulary count + 1, at most "
    "6000)"};
constexpr Option kColumnLimitOption{
    "column-limit", "N", "words looked up: 0 .. N-1 (default: vocabulary count, at most 12000)"};
constexpr Option kVocabularyCountOption{"vocabulary-count", "N",
                                        "words read from the vocabulary (default: all it holds)"};
constexpr Option kMatrixHeatmapOption{
    "heatmap", "FILE",
    "then draw rows and columns 0 .. K-1 of the co-occurrence matrix: FILE.svg or FILE.png"};
constexpr Option kMatrixWordsOption{"heatmap-words", "K", "words of the --heatmap block", false,
                                    "50"};
constexpr Option kCellOption{"cell", "PX", "side of a --heatmap cell in pixels", false, "12"};
constexpr Option kMatrixOrderOption{"order", "ORDER",
                                    "--heatmap word order: vocabulary, frequency or cluster", false,
                                    "vocabulary"};
constexpr Option kMatrixRampOption{"ramp", "RAMP", "--heatmap colours: viridis or korvish (setRGB)",
                                   false, "viridis"};
constexpr Option kMatrixScaleOption{"scale", "SCALE", "--heatmap colour scale: log or linear",
                                    false, "log"};

constexpr Option kGraphOptions[] = {
    {"corpus-prefix", "PREFIX", "read the corpus files PREFIX0.txt .. PREFIX(N-1).txt", true},
    {"file-count", "N", "number of corpus files", true},
    kVocabularyOption, kGraphOutOption,
    {"last-file-items", "N", "item limit of the last corpus file (10000000: the whole file)", false,
     "10000000"},
    kRowLimitOption, kColumnLimitOption, kVocabularyCountOption,
    kMatrixHeatmapOption, kMatrixWordsOption, kCellOption, kMatrixOrderOption, kMatrixRampOption,
    kMatrixScaleOption, kJobQuietOption,
};

constexpr Option kGraphFileOptions[] = {
    {"corpus", "FILE", "the one corpus file, named in full", true},
    kVocabularyOption, kGraphOutOption,
    {"item-count", "N", "item limit of the corpus file (10000000: the whole file)", false,
     "10000000"},
    kRowLimitOption, kColumnLimitOption, kVocabularyCountOption,
    kMatrixHeatmapOption, kMatrixWordsOption, kCellOption, kMatrixOrderOption, kMatrixRampOption,
    kMatrixScaleOption, kJobQuietOption,
};

// Words in a vocabulary file; 0 when it cannot be read, which the job then
// reports in its own words.
std::int32_t vocabulary_size(const std::string& path) {
  std::int64_t n = 0;
  try {
    for_each_list_item(path, [&](std::string_view, bool) { return ++n < INT32_MAX; });
  } catch (const Failure&) {
    return 0;
  }
  return static_cast<std::int32_t>(n);
}

int run_graph_job(const Args& args, bool numbered) {
  GraphJob job;
  job.numbered = numbered;
  job.vocabulary = args.text("vocabulary");
  job.graph = args.text("graph");
  if (numbered) {
    job.corpus = args.text("corpus-prefix");
    job.file_count = args.int32("file-count", 0, INT32_MAX);
    job.last_file_items = args.int32("last-file-items", 0, INT32_MAX);
  } else {
    job.corpus = args.text("corpus");
    job.last_file_items = args.int32("item-count", 0, INT32_MAX);
  }
  job.vocabulary_count = args.has("vocabulary-count") ? args.int32("vocabulary-count", 0, INT32_MAX)
                                                      : vocabulary_size(job.vocabulary);
  constexpr std::int32_t kRows = 6000, kColumns = 12000;
  job.row_limit = args.has("row-limit")
                      ? args.int32("row-limit", 0, kRows)
                      : static_cast<std::int32_t>(std::min<std::int64_t>(job.vocabulary_count + 1LL, kRows));
  job.column_limit = args.has("column-limit") ? args.int32("column-limit", 0, kColumns)
                                              : std::min(job.vocabulary_count, kColumns);
  // The job looks up and writes only words the vocabulary count lets it read.
  if (job.column_limit > job.vocabulary_count)
    throw UsageError("--column-limit " + std::to_string(job.column_limit) +
                     " is above the vocabulary count " + std::to_string(job.vocabulary_count));
  if (job.row_limit - 1 > job.vocabulary_count)
    throw UsageError("--row-limit " + std::to_string(job.row_limit) +
                     " is above the vocabulary count " + std::to_string(job.vocabulary_count) +
                     " + 1");
  std::optional<HeatmapRequest> heatmap;
  if (args.has("heatmap")) heatmap = heatmap_request(args, "heatmap-words", "heatmap");

  run_graph(job, job_progress(args));
  if (!quiet(args))
    std::printf("%s written: %d lines, %d vocabulary words, %zu corpus file%s\n", job.graph.c_str(),
                std::max(job.row_limit - 1, 0), job.vocabulary_count, job.corpus_files().size(),
                job.corpus_files().size() == 1 ? "" : "s");
  if (heatmap) {
    // Only rows and columns below the limits were counted.
    auto k = static_cast<std::size_t>(std::min({heatmap->size.words, job.row_limit, job.column_limit}));
    if (k == 0) throw Failure("--heatmap: no rows and columns were counted");
    std::string out(args.text("heatmap"));
    CountBlock block = block_from_matrix(read_word_list(job.vocabulary, k), k);
    heatmap->style.title = heatmap_title(job.graph, "matrix", k, heatmap->order);
    draw_heatmap(block, *heatmap, out, " of the matrix", !quiet(args));
  }
  return 0;
}

int run_graph_numbered(const Args& args) { return run_graph_job(args, true); }
int run_graph_file(const Args& args) { return run_graph_job(args, false); }

constexpr Option kContextOptions[] = {
    {"account", "NAME", "account folder", true},
    {"library", "NAME", "library folder", true},
    {"word-count", "N", "sample items to read (at most BOW_MAX)", false, "10000000"},
    {"vocabulary-count", "N", "vocabulary words to take: one line each", true},
    {"bow-max", "N", "set BOW_MAX to N before the job"},
    kSummaryQuietOption,
};

int run_context_job(const Args& args) {
  ContextJob job;
  job.account = args.text("account");
  job.library = args.text("library");
  job.word_count = args.int32("word-count", 0, INT32_MAX);
  job.vocabulary_count = args.int32("vocabulary-count", 0, INT32_MAX);
  if (args.has("bow-max")) {
    job.set_bow_max = true;
    job.bow_max = args.int32("bow-max", 0, INT32_MAX);
  }
  std::int32_t used = run_context(job);
  if (!quiet(args))
    // The job returns the item count it was allowed, not how many the sample held.
    std::printf("%sbg.txt written: at most %s sample items read\n",
                context_folder(job.account, job.library).c_str(), group_digits(used).c_str());
  return 0;
}

constexpr Option kImagesOptions[] = {
    kDbOption, kCollectionOption, kUriOption,
    {"image-folder", "PREFIX", "prefix of the raster and PNG paths (end a folder with /)", true},
    {"cx-threshold", "N", "convert only images of more rows than N", false, "0"},
    {"cy-threshold", "N", "convert only images of more pixels a row than N", false, "0"},
    kSummaryQuietOption,
};

int run_images_job(const Args& args) {
  ImagesJob job;
  job.db = args.text("db");
  job.collection = args.text("collection");
  job.uri = args.text("uri");
  job.image_folder = args.text("image-folder");
  job.cx_threshold = args.int32("cx-threshold", INT32_MIN, INT32_MAX);
  job.cy_threshold = args.int32("cy-threshold", INT32_MIN, INT32_MAX);
  run_images(job);
  if (!quiet(args))
    std::printf("raster job done over %s.%s (PNG files beside their raster files under %s)\n",
                job.db.c_str(), job.collection.c_str(), job.image_folder.c_str());
  return 0;
}

constexpr const char kExtractDetails[] =
    "Passes the job's own messages through. Prints the token count of the last\n"
    "corpus file, its name and the number of files written. On a terminal,\n"
    "standard error shows the files written and tokens so far.\n"
    "Exit status 1 when the job returns -1 (the URI cannot be parsed) or -2 (the\n"
    "stop-word list or a corpus file could not be used).";

constexpr const char kGraphDetails[] =
    "Passes the job's own messages through. On a terminal, standard error shows\n"
    "the bytes of the corpus files read so far. --heatmap draws the counts the\n"
    "job left in the co-occurrence matrix, labelled with the vocabulary's words,\n"
    "as for the heatmap command (see its help for the orders and scales).\n"
    "Exit status 1 when the job returns -1 (an input could not be read or the\n"
    "graph file written).";

constexpr const char kContextDetails[] =
    "Works in the folder\n"
    "  BASE/accounts/main_accounts/ACCOUNT/LIBRARY/datasets/ds1_core/\n"
    "with BASE fixed when the library was built (" GK_BASE_FOLDER "): reads\n"
    "most_common_words.txt and bow0.txt, writes bg.txt.\n"
    "Exit status 1 when the job returns -1 (a refused name, or a file that could\n"
    "not be read or written).";

constexpr const char kImagesDetails[] =
    "Converts the raster files named by the collection's image documents into\n"
    "PNG files beside them and updates those documents.\n"
    "Exit status 1 when the job returns 1 (the URI cannot be parsed).";

constexpr const char kHeatmapDetails[] =
    "Rows are the first K lines of the graph file, columns the same words; a cell\n"
    "shows the count that the row lists for the column's word (none listed: 0).\n"
    "Words label the rows (left) and columns (top); a colour bar on the right\n"
    "maps colours to counts, 0 at the bottom and the block's largest count at\n"
    "the top: log scale log(1 + count) / log(1 + largest), or linear scale\n"
    "count / largest. The title names the graph file, the block and the order.\n"
    "Ramps: viridis (perceptually ordered, the default) or korvish, the\n"
    "library's setRGB. Cells small for a label of 7 pixels get every n-th label.\n"
    "The file's extension, .svg or .png, chooses the format.\n"
    "The co-occurrence matrix itself lives in the process that ran the graph job:\n"
    "draw it with graph --heatmap FILE.\n" GK_HEATMAP_ORDER_HELP;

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
    {"heatmap", "Draw a block of a graph file as a labelled heat map (SVG or PNG)", "", 0, 0,
     kHeatmapOptions, kHeatmapDetails, run_heatmap},
    {"extract", "Run text_extract_main_handler: a collection's texts into corpus files", "", 0, 0,
     kExtractOptions, kExtractDetails, run_extract_main},
    {"extract-single", "Run text_extract_one_doc_handler: one corpus without markers", "", 0, 0,
     kExtractSingleOptions, kExtractDetails, run_extract_single},
    {"extract-legacy", "Run text_extract_main_handler_old_copy_works: the legacy extraction", "", 0,
     0, kExtractLegacyOptions, kExtractDetails, run_extract_legacy},
    {"graph", "Run graph_builder: a graph file from numbered corpus files", "", 0, 0, kGraphOptions,
     kGraphDetails, run_graph_numbered},
    {"graph-file", "Run graph_builder_old_works: a graph file from one corpus file", "", 0, 0,
     kGraphFileOptions, kGraphDetails, run_graph_file},
    {"context", "Run bow_context_table_main: the context table of an account's library", "", 0, 0,
     kContextOptions, kContextDetails, run_context_job},
    {"images", "Run bulk_image_handler: raster files of image documents into PNG files", "", 0, 0,
     kImagesOptions, kImagesDetails, run_images_job},
    {"report", "Write an HTML page to explore a graph file: search, bars, network, heat map", "",
     0, 0, kReportOptions, kReportDetails, run_report},
    {"demo", "Run the whole text side on the Brown sample against a private server", "", 0, 0,
     kDemoOptions, kDemoDetails, run_demo},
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
