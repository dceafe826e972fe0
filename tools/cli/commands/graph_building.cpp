#include "commands/graph_building.h"

#include <algorithm>
#include <optional>

#include "frame/input_file.h"
#include "frame/interrupt.h"
#include "frame/tool_output.h"
#include "jobs/associations.h"
#include "jobs/graph_workers.h"
#include "jobs/jobs.h"
#include "jobs/tables.h"

namespace gk::cli {

namespace {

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

}  // namespace

int run_graph_building(const Args& args, bool numbered) {
  GraphJob job;
  job.numbered = numbered;
  const std::string graph_out(args.text("graph"));
  if (numbered) {
    job.corpus = args.text("corpus-prefix");
    job.file_count = args.int32("file-count", 0, INT32_MAX);
    job.last_file_items = args.int32("last-file-items", 0, INT32_MAX);
  } else {
    job.corpus = args.text("corpus");
    job.last_file_items = args.int32("item-count", 0, INT32_MAX);
  }
  std::optional<HeatmapRequest> heatmap;
  if (args.has("heatmap")) heatmap = heatmap_request(args, "heatmap-words", "heatmap");
  const std::string heatmap_out(heatmap ? args.text("heatmap") : "");
  if (heatmap && is_standard_output(graph_out) && is_standard_output(heatmap_out))
    throw UsageError("--graph - and --heatmap - cannot both go to standard output");
  const std::string associations_out(args.has("associations") ? args.text("associations") : "");
  const graph::Measure measure = measure_option("measure", args.text("measure"), false);
  if (is_standard_output(associations_out) &&
      (is_standard_output(graph_out) || (heatmap && is_standard_output(heatmap_out))))
    throw UsageError("--associations - cannot share standard output with another output");

  // The vocabulary is read by the tool (its words, the heat map's names)
  // and by the job.
  ListFile vocabulary(args.command().name, std::string(args.text("vocabulary")), "vocabulary",
                      args.flag("lists-as-lines"));
  job.vocabulary = vocabulary.path();
  job.vocabulary_count = args.has("vocabulary-count") ? args.int32("vocabulary-count", 0, INT32_MAX)
                                                      : vocabulary_size(job.vocabulary);
  const std::int32_t words = job.vocabulary_count;
  job.row_limit = args.has("row-limit")
                      ? args.int32("row-limit", 0, kMatrixRows)
                      : static_cast<std::int32_t>(std::min<std::int64_t>(words + 1LL, kMatrixRows));
  // With the limits left to the tool, every word can be a neighbour; limits
  // the user gives go to the job as they are.
  std::optional<PrivateFile> padded;
  if (args.has("column-limit") || args.has("vocabulary-count"))
    job.column_limit = args.has("column-limit") ? args.int32("column-limit", 0, kMatrixColumns)
                                                : std::min(words, kMatrixColumns);
  else
    padded = list_every_word(job);
  // The job looks up and writes only words the vocabulary count lets it read.
  if (job.column_limit > job.vocabulary_count)
    throw UsageError("--column-limit " + std::to_string(job.column_limit) +
                     " is above the vocabulary count " + std::to_string(job.vocabulary_count));
  if (job.row_limit - 1 > words)
    throw UsageError("--row-limit " + std::to_string(job.row_limit) + " is above the vocabulary count " +
                     std::to_string(words) + " + 1");

  if (numbered)
    job.jobs = args.has("jobs") ? args.int32("jobs", 1, kMaxGraphJobs) : default_graph_jobs(job);

  // The job writes a graph file by its path; for standard output it writes
  // one in a private folder, which the tool then copies out.
  std::optional<PrivateFolder> staging;
  if (is_standard_output(graph_out)) {
    staging.emplace();
    job.graph = staging->file("graph.txt");
  } else {
    job.graph = graph_out;
  }
  run_graph(job, show_progress(args));
  if (staging) copy_to_standard_output(job.graph);
  // With the graph file on standard output, the summary goes to standard error.
  std::string summary = output_name(graph_out) + " written: " + std::to_string(std::max(job.row_limit - 1, 0)) +
                        " lines, " + std::to_string(words) + " vocabulary words, " +
                        std::to_string(job.corpus_file_count()) + " corpus file" +
                        (job.corpus_file_count() == 1 ? "" : "s") + "\n";
  if (!quiet(args)) print_summary(summary, staging.has_value());
  if (!associations_out.empty()) {
    InterruptNote note([&] { return output_name(graph_out) + " is complete"; });
    const std::size_t k = static_cast<std::size_t>(std::min(words, kMatrixRows));
    ToolOutput out(associations_out);
    AssociationsWritten written =
        write_matrix_associations(read_word_list(job.vocabulary, k), measure, 5, SIZE_MAX, out);
    if (!quiet(args))
      print_summary(associations_summary(associations_out, measure, written), is_standard_output(associations_out));
  }
  if (heatmap) {
    // Only rows and columns below the limits were counted.
    auto k = static_cast<std::size_t>(std::min({heatmap->size.words, job.row_limit, job.column_limit, words}));
    if (k == 0) throw Failure("--heatmap: no rows and columns were counted");
    CountBlock block = block_from_matrix(read_word_list(job.vocabulary, k), k);
    InterruptNote note([&] { return output_name(graph_out) + " is complete"; });
    heatmap->style.title = heatmap_title(output_name(graph_out), "matrix", k, heatmap->order);
    draw_heatmap(block, *heatmap, heatmap_out, " of the matrix", !quiet(args));
  }
  return 0;
}

}  // namespace gk::cli
