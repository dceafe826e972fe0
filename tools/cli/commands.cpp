/*
 * Holds the tool's command table, with the option tables and run functions of the commands other
 * than report and demo. A run function typically reads and checks its options, fills in a job,
 * runs it, prints a summary and returns 0; a refused combination of options throws UsageError, and
 * failed work throws Failure. Options are read back by name, so a name has to be the same in the
 * table and in the code that asks for it. The graph job leaves its counts in a matrix in this
 * process, from which the same command can go on to draw a heat map; the heatmap command draws
 * from a graph file instead.
 */
#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "connection.h"
#include "corpus_files.h"
#include "demo.h"
#include "graph_file_reader.h"
#include "heatmap.h"
#include "interrupt.h"
#include "input_file.h"
#include "jobs.h"
#include "list_file.h"
#include "graph_korvish.h"
#include "progress.h"
#include "tool_output.h"
#include "report.h"
#include "tables.h"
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

// Reads every option before the counting starts, so that a bad value is refused before the corpus
// files are read.
int run_vocab(const Args& args) {
  std::vector<std::string> files = corpus_inputs(args);
  std::int32_t words = args.int32("words", 1, 100'000'000);
  std::string path(args.text("vocabulary"));

  // Declared outside the block because the summary needs it after the progress line and the
  // interrupt note are gone.
  VocabularyOutcome done;
  {
    // The note is true only while the file is being written, so it must not outlive this block:
    // after it, the vocabulary file exists.
    InterruptNote note([] { return std::string("no vocabulary file was written"); });
    ReadStatus read(total_size(files));
    // The lambda holds a reference to read, so read has to be declared first; it is then destroyed
    // after the progress line that calls it.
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

// The row words of graph files are tokens: a word is looked up as the token
// pipeline cleans it (lower case, punctuation dropped), so "Jury" finds jury.
std::string lookup_word(const Args& args, const std::string& given) {
  std::string token = text_clean(given.c_str());
  // A word that cleans to nothing is looked up as given, so that the failure message in
  // run_neighbours can quote it and explain why it is no token. A word that is already clean needs
  // no notice.
  if (token.empty() || token == given) return given;
  tell(args.command().name, "looking up '" + token + "', the token of '" + given + "'");
  return token;
}

// Looks up one word and prints its line of the graph file as a table. Three results are kept
// apart: no line for the word is a failure, a line without neighbours prints a sentence and
// succeeds, and otherwise the table is printed.
int run_neighbours(const Args& args) {
  const std::string& given = args.operands().front();
  std::string path(args.text("graph"));
  // SIZE_MAX stands for "no limit" when --top is absent; a given value starts at 1, so an empty
  // table cannot be asked for.
  std::size_t top = args.has("top") ? static_cast<std::size_t>(args.integer("top", 1, INT32_MAX))
                                    : SIZE_MAX;
  const std::string word = lookup_word(args, given);
  std::string pending;
  std::size_t rows = 0;
  // Lines are gathered in pending and printed in pieces, so a long table is neither held whole in
  // memory nor written line by line. rows is filled in by the call and tells an empty list from a
  // full one.
  bool found = neighbours_table(path, word, top, [&](std::string_view line) {
    pending.append(line).push_back('\n');
    // The size is checked after a line is added, so a piece can exceed 65536 bytes by part of a
    // line. What remains below that size is printed at the end of the function.
    if (pending.size() >= (1 << 16)) {
      print_out(pending);
      pending.clear();
    }
  }, &rows);
  // The hint is added only when cleaning leaves nothing of the word. A proper token that the graph
  // file lacks gets the short message.
  if (!found) {
    std::string why = "'" + word + "' has no line in " + path;
    if (std::string(text_clean(word.c_str())).empty())
      why += " (it is no token: tokens are 2 to 14 letters and digits, the first a letter)";
    throw Failure(why);
  }
  // In this case whatever pending holds is dropped, and the sentence takes the place of the table.
  if (rows == 0)
    print_out("'" + word + "' lists no neighbours in " + path + "\n");
  else
    print_out(pending);
  return 0;
}

// --- heatmap ---------------------------------------------------------------

constexpr Option kHeatmapOptions[] = {
    {"graph", "FILE", "graph file to draw", true},
    {"out", "FILE", "picture to write: FILE.svg or FILE.png (-: a PNG on standard output)", true},
    {"words", "K", "draw the first K row words against the same words", false, "50"},
    {"cell", "PX", "side of a cell in pixels", false, "12"},
    kOrderOption, kRampOption, kScaleOption,
};

// The size of a heat map from its options: K words, a cell of PX pixels.
struct HeatmapSize {
  std::int32_t words, cell;
};

// The option's name is a parameter because the heatmap command calls it --words and the graph
// commands --heatmap-words. The name also goes into the error text, so the user sees the option as
// typed.
HeatmapSize heatmap_size(const Args& args, std::string_view words_option) {
  auto k = args.int32(words_option, 1, kMatrixRows);
  auto cell = args.int32("cell", 1, 64);
  // Each value can be in range while the picture is too large: 6000 words with cells of 64 pixels
  // would need 384000 pixels a side. The defaults, 50 and 12, give 600.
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

// Gathers everything about the picture that can be refused from the options alone. run_graph_job
// calls it before its job, so that a mistyped picture name or order does not surface after a long
// run. The title is left empty here, since it depends on how many words are really drawn; the
// caller sets it.
HeatmapRequest heatmap_request(const Args& args, std::string_view words_option,
                               std::string_view out_option) {
  HeatmapRequest request{heatmap_size(args, words_option), order_option(args), {}};
  check_picture_name(out_option, args.text(out_option));
  check_order_size(request.order, static_cast<std::size_t>(request.size.words));
  // The cast cannot change the value: heatmap_size has already held the cell to 1 .. 64.
  request.style.cell = static_cast<std::uint32_t>(request.size.cell);
  request.style.ramp = ramp_option(args);
  request.style.scale = scale_option(args);
  return request;
}

// Draws a block and reports the picture, for both the heatmap command and graph --heatmap. The
// text in what directly follows "words" in the summary, so it is either empty or starts with a
// space, as in " of the matrix".
void draw_heatmap(const CountBlock& block, const HeatmapRequest& request, const std::string& out,
                  const char* what, bool summary) {
  HeatmapLayout layout;
  {
    // The text is settled before the drawing begins, so earlier_file_kept is asked before
    // render_heatmap has touched the output file. The note's lambda then only copies it.
    const std::string unwritten = is_standard_output(out)
                                      ? "the heat map on standard output is incomplete"
                                      : "the heat map " + out + " was not written" + earlier_file_kept(out);
    InterruptNote note([&] { return unwritten; });
    layout = render_heatmap(ordered(block, request.order), request.style, out);
  }
  // Reached with the picture finished and the note gone; a caller that passes false still gets the
  // picture, just no line about it.
  if (!summary) return;
  // With the picture on standard output, the summary goes to standard error.
  const std::string line = std::to_string(block.rows.size()) + " x " + std::to_string(block.columns.size()) +
                           " words" + what + " drawn to " + output_name(out) + " (" +
                           std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                           " pixels, largest count " + group_digits(block.largest()) + ")\n";
  print_summary(line, is_standard_output(out));
}

// The options are checked first and the graph file is read second, so a request that cannot be
// drawn costs no reading. This command has no --quiet and therefore passes true for the summary.
int run_heatmap(const Args& args) {
  std::string graph(args.text("graph")), out(args.text("out"));
  HeatmapRequest request = heatmap_request(args, "words", "out");
  CountBlock block = block_from_graph_file(graph, static_cast<std::size_t>(request.size.words));
  if (block.rows.empty()) throw Failure(graph + ": no lines to draw");
  // The title states the rows the block holds, not the K asked for: a graph file of 20 lines
  // cannot fill the default 50.
  request.style.title = heatmap_title(graph, "", block.rows.size(), request.order);
  draw_heatmap(block, request, out, "", true);
  return 0;
}

// --- the jobs ------------------------------------------------------------------

// Job commands print a summary line; --quiet drops it with the progress line.
constexpr Option kJobQuietOption{"quiet", "", "no progress display and no summary line"};
// For the commands without a progress display, context and images. It shares the name "quiet" with
// kJobQuietOption, so quiet() reads whichever of the two a command lists.
constexpr Option kSummaryQuietOption{"quiet", "", "no summary line"};

bool quiet(const Args& args) { return args.flag("quiet"); }
// Unlike show_progress, this goes with kJobQuietOption, where one flag silences both the progress
// line and the summary that the run functions print.
bool job_progress(const Args& args) { return progress_wanted(STDERR_FILENO, quiet(args)); }

// Options shared by several commands are defined once, so that their names and help stay the same
// in each table. A last value of true marks an option that must be given; a text after false is
// the default used when it is left out.
constexpr Option kDbOption{"db", "NAME", "database name", true};
constexpr Option kCollectionOption{"collection", "NAME", "collection name", true};
constexpr Option kStopWordsOption{"stop-words", "FILE", "stop-word list (comma-terminated)", true};
constexpr Option kTextKeyOption{"text-key", "FIELD", "document field that holds the text", false,
                                "text"};
constexpr Option kFileNumberOption{"file-number", "N", "number of the first corpus file", false, "0"};
constexpr Option kTokenCountOption{"token-count", "N", "token items already in that file", false,
                                   "0"};

constexpr Option kExtractOptions[] = {
    kDbOption, kCollectionOption, kUriFileOption, kUriOption, kTimeoutOption, kStopWordsOption,
    {"corpus-prefix", "PREFIX", "write the corpus files PREFIXn.txt from n = --file-number", true},
    kTextKeyOption,
    {"append", "", "append to the first corpus file instead of emptying it"},
    kFileNumberOption, kTokenCountOption, kListsAsLinesOption, kJobQuietOption,
};

// Has no --append, --file-number or --token-count, which is why extract_job does not ask for them
// when the kind is single.
constexpr Option kExtractSingleOptions[] = {
    kDbOption, kCollectionOption, kUriFileOption, kUriOption, kTimeoutOption, kStopWordsOption,
    {"corpus-prefix", "PREFIX", "write PREFIXbow.txt, then PREFIX1.txt, PREFIX2.txt, ...", true},
    kTextKeyOption, kListsAsLinesOption, kJobQuietOption,
};

// Takes --start-doc where the main extraction takes --append; extract_job turns either one into
// the same append_flag.
constexpr Option kExtractLegacyOptions[] = {
    kDbOption, kCollectionOption, kUriFileOption, kUriOption, kTimeoutOption, kStopWordsOption,
    {"corpus-prefix", "PREFIX", "write the corpus files PREFIXn.txt from n = --file-number", true},
    kTextKeyOption,
    {"start-doc", "N",
     "start document number; 0 empties the first corpus file, any other appends to it", false, "0"},
    kFileNumberOption, kTokenCountOption, kListsAsLinesOption, kJobQuietOption,
};

// Translates the options into a job for one of the three extraction commands. The kind decides
// which options may be read, because the three tables differ; fields that are not set here keep
// the defaults of ExtractJob.
ExtractJob extract_job(const Args& args, ExtractJob::Kind kind) {
  ExtractJob job;
  job.kind = kind;
  job.db = args.text("db");
  job.collection = args.text("collection");
  job.uri = connection_uri(args);
  job.stop_words = args.text("stop-words");
  job.corpus_prefix = args.text("corpus-prefix");
  job.text_key = args.text("text-key");
  if (kind == ExtractJob::Kind::main) job.append_flag = args.flag("append") ? 1 : 0;
  // The number is passed on unchanged and the full range is accepted: 0 empties the first corpus
  // file, while 1, 250 or -5 all append to it.
  if (kind == ExtractJob::Kind::legacy) job.append_flag = args.int32("start-doc", INT32_MIN, INT32_MAX);
  if (kind != ExtractJob::Kind::single) {
    job.file_number = args.int32("file-number", 0, INT32_MAX);
    job.token_count = args.int32("token-count", 0, INT32_MAX);
  }
  return job;
}

// Common path of the three extraction commands: build the job, prepare the stop-word list, run,
// then report.
int run_extraction(const Args& args, ExtractJob::Kind kind) {
  ExtractJob job = extract_job(args, kind);
  // The job gets the path that ListFile offers instead of the one the user gave. The object must
  // stay alive until run_extract has returned, since the job reads the list through that path.
  ListFile stop_words(args.command().name, job.stop_words, "stop-word list", args.flag("lists-as-lines"));
  job.stop_words = stop_words.path();
  ExtractOutcome done = run_extract(job, job_progress(args));
  if (!quiet(args)) print_out(extraction_summary(job, done) + "\n");
  // Having written no token is the cue to look for an explanation, not an error: the exit status
  // stays 0. The call does not depend on --quiet, which drops the summary alone.
  if (done.tokens_written == 0)
    warn_when_nothing_was_read(args.command().name, job.db, job.collection, job.uri, job.selection(),
                               job.text_key);
  return 0;
}

// The command table stores a function that takes nothing but the arguments, so each command has a
// small wrapper that fixes the kind.
int run_extract_main(const Args& args) { return run_extraction(args, ExtractJob::Kind::main); }
int run_extract_single(const Args& args) { return run_extraction(args, ExtractJob::Kind::single); }
int run_extract_legacy(const Args& args) { return run_extraction(args, ExtractJob::Kind::legacy); }

constexpr Option kVocabularyOption{"vocabulary", "FILE", "vocabulary file (comma-terminated)", true};
constexpr Option kGraphOutOption{"graph", "FILE", "graph file to write (- for standard output)", true};
// A limit of N counts N centres but writes N - 1 lines, hence the "+ 1" in the default. The 6000
// here and the 12000 in the next option are the values of kMatrixRows and kMatrixColumns, spelled
// out in the help; they have to be changed together.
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
    "then draw rows and columns 0 .. K-1 of the co-occurrence matrix: FILE.svg or FILE.png (-: a "
    "PNG on standard output)"};
// The word count has a name of its own, which run_graph_job passes to heatmap_request. The cell,
// order, ramp and scale are read by the same calls as for the heatmap command, so their names must
// stay the same there and here.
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
    kMatrixScaleOption, kListsAsLinesOption, kJobQuietOption,
};

// Differs from kGraphOptions in naming one whole file instead of a prefix and a count, and in
// calling its item limit --item-count.
constexpr Option kGraphFileOptions[] = {
    {"corpus", "FILE", "the one corpus file, named in full", true},
    kVocabularyOption, kGraphOutOption,
    {"item-count", "N", "item limit of the corpus file (10000000: the whole file)", false,
     "10000000"},
    kRowLimitOption, kColumnLimitOption, kVocabularyCountOption,
    kMatrixHeatmapOption, kMatrixWordsOption, kCellOption, kMatrixOrderOption, kMatrixRampOption,
    kMatrixScaleOption, kListsAsLinesOption, kJobQuietOption,
};

// Words in a vocabulary file; 0 when it cannot be read, which the job then
// reports in its own words.
std::int32_t vocabulary_size(const std::string& path) {
  std::int64_t n = 0;
  try {
    // Returning false stops the reading, so n never passes INT32_MAX and the cast below keeps its
    // value even for an enormous list.
    for_each_list_item(path, [&](std::string_view, bool) { return ++n < INT32_MAX; });
  } catch (const Failure&) {
    return 0;
  }
  return static_cast<std::int32_t>(n);
}

// Runs either graph command; numbered chooses between a series of corpus files and a single one.
// Options and limits are settled first, then the job writes the graph file, then the summary is
// printed, and last comes the optional heat map, which needs the counts the job has just made.
int run_graph_job(const Args& args, bool numbered) {
  GraphJob job;
  job.numbered = numbered;
  const std::string graph_out(args.text("graph"));
  if (numbered) {
    job.corpus = args.text("corpus-prefix");
    job.file_count = args.int32("file-count", 0, INT32_MAX);
    job.last_file_items = args.int32("last-file-items", 0, INT32_MAX);
  } else {
    job.corpus = args.text("corpus");
    // With a single corpus file that file is also the last one, so its limit goes into the same
    // field.
    job.last_file_items = args.int32("item-count", 0, INT32_MAX);
  }
  // Stays empty without --heatmap, and doubles below as the test for whether a picture is wanted.
  std::optional<HeatmapRequest> heatmap;
  if (args.has("heatmap")) heatmap = heatmap_request(args, "heatmap-words", "heatmap");
  const std::string heatmap_out(heatmap ? args.text("heatmap") : "");
  // Both outputs on one stream would run into each other, and neither could be read back.
  if (heatmap && is_standard_output(graph_out) && is_standard_output(heatmap_out))
    throw UsageError("--graph - and --heatmap - cannot both go to standard output");

  // The vocabulary is read by the tool (its words, the heat map's names)
  // and by the job.
  ListFile vocabulary(args.command().name, std::string(args.text("vocabulary")), "vocabulary",
                      args.flag("lists-as-lines"));
  // Both the job and read_word_list further down use this path, so vocabulary has to live until
  // the picture has its labels. Labels and counts then come from the same list.
  job.vocabulary = vocabulary.path();
  // A given count is taken as it is and not compared with the file; without the option the items
  // are counted. An unreadable file counts as 0 here and is left for the job to report.
  job.vocabulary_count = args.has("vocabulary-count") ? args.int32("vocabulary-count", 0, INT32_MAX)
                                                      : vocabulary_size(job.vocabulary);
  // The sum is made in 64 bits because a count of INT32_MAX plus 1 would overflow. 1000 words give
  // a row limit of 1001 and so 1000 lines; 8000 words are held at 6000, which gives 5999 lines,
  // while the column limit can still be 8000.
  job.row_limit = args.has("row-limit")
                      ? args.int32("row-limit", 0, kMatrixRows)
                      : static_cast<std::int32_t>(std::min<std::int64_t>(job.vocabulary_count + 1LL, kMatrixRows));
  job.column_limit = args.has("column-limit") ? args.int32("column-limit", 0, kMatrixColumns)
                                              : std::min(job.vocabulary_count, kMatrixColumns);
  // The job looks up and writes only words the vocabulary count lets it read.
  if (job.column_limit > job.vocabulary_count)
    throw UsageError("--column-limit " + std::to_string(job.column_limit) +
                     " is above the vocabulary count " + std::to_string(job.vocabulary_count));
  // Each line needs a vocabulary word, and there is one line fewer than the row limit: with 1000
  // words, 1001 passes and 1002 is refused. The defaults cannot trip this check or the one above,
  // since they are derived from the count.
  if (job.row_limit - 1 > job.vocabulary_count)
    throw UsageError("--row-limit " + std::to_string(job.row_limit) +
                     " is above the vocabulary count " + std::to_string(job.vocabulary_count) +
                     " + 1");

  // The job writes a graph file by its path; for standard output it writes
  // one in a private folder, which the tool then copies out.
  std::optional<PrivateFolder> staging;
  // staging also serves as the flag for standard output later on. It is declared outside this
  // block so that the private folder is still there when the finished file is copied out.
  if (is_standard_output(graph_out)) {
    staging.emplace();
    job.graph = staging->file("graph.txt");
  } else {
    job.graph = graph_out;
  }
  run_graph(job, job_progress(args));
  if (staging) copy_to_standard_output(job.graph);
  // With the graph file on standard output, the summary goes to standard error.
  std::string summary = output_name(graph_out) + " written: " + std::to_string(std::max(job.row_limit - 1, 0)) +
                        " lines, " + std::to_string(job.vocabulary_count) + " vocabulary words, " +
                        std::to_string(job.corpus_files().size()) + " corpus file" +
                        (job.corpus_files().size() == 1 ? "" : "s") + "\n";
  if (!quiet(args)) print_summary(summary, staging.has_value());
  if (heatmap) {
    // Only rows and columns below the limits were counted.
    auto k = static_cast<std::size_t>(std::min({heatmap->size.words, job.row_limit, job.column_limit}));
    // The smallest of the three sizes wins: 50 words asked for with a column limit of 30 draw a
    // block of 30. An empty vocabulary gives 0. By now the graph file is written and its summary
    // printed, so this failure concerns the picture alone.
    if (k == 0) throw Failure("--heatmap: no rows and columns were counted");
    // Reads the matrix that run_graph filled in this process, so it has to come after that call.
    // The word list supplies the labels for the same first k entries.
    CountBlock block = block_from_matrix(read_word_list(job.vocabulary, k), k);
    // Lives alongside the note inside draw_heatmap: an interrupt during the drawing finds the
    // graph output finished and the picture not.
    InterruptNote note([&] { return output_name(graph_out) + " is complete"; });
    heatmap->style.title = heatmap_title(output_name(graph_out), "matrix", k, heatmap->order);
    draw_heatmap(block, *heatmap, heatmap_out, " of the matrix", !quiet(args));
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
  // A separate flag is needed because 0 is an accepted value: --bow-max 0 sets the limit to 0,
  // whereas leaving the option out leaves the limit alone.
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

// In these texts cx goes with the number of rows and cy with the pixels in a row; keep that
// pairing when editing them.
constexpr Option kImagesOptions[] = {
    kDbOption, kCollectionOption, kUriFileOption, kUriOption, kTimeoutOption,
    {"image-folder", "DIR", "folder of the raster files, which the stored names are relative to", true},
    {"cx-threshold", "N", "convert only images of more rows than N", false, "0"},
    {"cy-threshold", "N", "convert only images of more pixels a row than N", false, "0"},
    kSummaryQuietOption,
};

// The job takes the folder as a plain prefix of the stored names: a folder
// given without its slash would glue the names onto its own.
std::string image_folder(const Args& args) {
  std::string folder(args.text("image-folder"));
  // Must come before the look at the last character, since back() on an empty string is undefined.
  if (folder.empty()) throw UsageError("--image-folder is empty");
  struct stat st {};
  // stat follows symbolic links, so a link to a folder is accepted as a folder.
  if (::stat(folder.c_str(), &st) != 0) throw Failure(system_error_text(folder));
  // The error number is passed explicitly because a stat call that succeeded leaves none to
  // report.
  if (!S_ISDIR(st.st_mode)) throw Failure(system_error_text(folder, ENOTDIR));
  // With the slash, the folder /data/img and the stored name a.tif join to /data/img/a.tif instead
  // of /data/imga.tif.
  if (folder.back() != '/') folder += '/';
  return folder;
}

// The image folder is checked while the job is being filled in, so a wrong folder stops the
// command before run_images starts.
int run_images_job(const Args& args) {
  ImagesJob job;
  job.db = args.text("db");
  job.collection = args.text("collection");
  job.cx_threshold = args.int32("cx-threshold", INT32_MIN, INT32_MAX);
  job.cy_threshold = args.int32("cy-threshold", INT32_MIN, INT32_MAX);
  job.uri = connection_uri(args);
  job.image_folder = image_folder(args);
  ImagesOutcome done = run_images(job);
  // Printed before the error is raised: a run can fail after handling some documents, and their
  // counts would otherwise be lost. run_images hands the error back beside the counts for this to
  // work.
  if (!quiet(args) && done.counts.documents > 0) print_out(images_summary(job, done.counts) + "\n");
  if (!done.error.empty()) throw Failure(done.error);
  // Reached only without an error, so the warning means that the query ran and matched nothing. It
  // appears under --quiet too, and the exit status stays 0.
  if (done.counts.documents == 0)
    tell(args.command().name, "warning: no document of " + job.db + "." + job.collection +
                                  " matched: " + kImageSelection.shown);
  return 0;
}

// Shared by the three extraction commands. The macro at the end joins the text at compile time, so
// it has to expand to a string literal.
constexpr const char kExtractDetails[] =
    "Passes the job's own messages through, then prints the token items written\n"
    "in the whole run and the corpus files that hold them. On a terminal, standard\n"
    "error shows the files written and tokens so far, or how long the job has\n"
    "been waiting for the server's first batch. A run that reads no document\n"
    "says so in one warning line (exit status 0).\n"
    "Exit status 1 when the job returns -1 (the URI cannot be parsed) or -2 (the\n"
    "stop-word list or a corpus file could not be used), or reports a database\n"
    "error (the server could not be reached, or failed during the query).\n"
    GK_CLI_CONNECTION_HELP;

constexpr const char kGraphDetails[] =
    "Passes the job's own messages through. On a terminal, standard error shows\n"
    "the bytes of the corpus files read so far. --heatmap draws the counts the\n"
    "job left in the co-occurrence matrix, labelled with the vocabulary's words,\n"
    "as for the heatmap command (see its help for the orders and scales).\n"
    "Exit status 1 when the job returns -1 (an input could not be read or the\n"
    "graph file written).";

// GK_BASE_FOLDER is joined into the middle of the text, so the help shows the folder of this very
// build; it too must be a string literal.
constexpr const char kContextDetails[] =
    "Works in the folder\n"
    "  BASE/accounts/main_accounts/ACCOUNT/LIBRARY/datasets/ds1_core/\n"
    "with BASE fixed when the library was built (" GK_BASE_FOLDER "): reads\n"
    "most_common_words.txt and bow0.txt, writes bg.txt.\n"
    "Exit status 1 when the job returns -1 (a refused name, or a file that could\n"
    "not be read or written).";

constexpr const char kImagesDetails[] =
    "Converts the raster files named by the collection's image documents into\n"
    "PNG files beside them and updates those documents, then prints how many it\n"
    "converted, left alone and refused, and why. A run that reads no document\n"
    "says so in one warning line (exit status 0).\n"
    "Exit status 1 when the job returns 1 (the URI cannot be parsed), or reports\n"
    "a database error or a refused update.\n"
    GK_CLI_CONNECTION_HELP;

// For a count of 9 in a block whose largest is 99, the log scale gives log(10) / log(100) = 0.5,
// the middle of the bar, while the linear scale gives 9 / 99, about 0.09. Small counts therefore
// stay visible on the log scale.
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

// After the name, the one-line description and the operand text come the fewest and the most
// operands, with -1 for no upper limit: vocab takes any number of files, neighbours exactly one
// word, which lets run_neighbours use front() without a check. Then follow the option table, the
// long help and the run function. An option read by a run function belongs in the table named in
// the same entry.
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

// The span points at a constant array that lasts as long as the program, so callers may keep it;
// the array itself cannot be named outside this source.
std::span<const Command> tool_commands() { return kCommands; }

}  // namespace gk::cli
