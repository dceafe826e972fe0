// graph-korvish vocab: the vocabulary step (graph_korvish_vocabulary).

#include <unistd.h>

#include <optional>

#include "commands/commands.h"
#include "commands/job_options.h"
#include "frame/input_file.h"
#include "frame/interrupt.h"
#include "frame/progress.h"
#include "frame/tool_output.h"
#include "jobs/corpus_files.h"
#include "jobs/jobs.h"

namespace gk::cli {

namespace {

// Makes a vocabulary list from corpus files. run settles where the corpus comes from, a list of
// files or a numbered prefix, has write_vocabulary count and write under a progress line, and ends
// with a summary of what was counted.
constexpr Option kOptions[] = {
    {"corpus-prefix", "PREFIX", "read the corpus files PREFIX0.txt, PREFIX1.txt, ..."},
    {"file-count", "N", "number of corpus files under --corpus-prefix"},
    {"vocabulary", "FILE", "vocabulary file to write (- for standard output)", true},
    {"words", "N", "number of words to write", false, "1000"},
    kQuietOption,
};

constexpr char kDetails[] =
    "Counts the token items of the corpus files (items that begin with a letter;\n"
    "document and block markers are left out) and writes the N most frequent as a\n"
    "comma-terminated list, most frequent first, equal counts in byte order of the\n"
    "words. Each file is read to its end or to its first empty item, as the jobs\n"
    "read it. Give the files as operands, or --corpus-prefix and --file-count as\n"
    "for the graph job.";

int run(const Args& args) {
  const CorpusInputs inputs = corpus_inputs(args);
  std::int32_t words = args.int32("words", 1, 100'000'000);
  std::string path(args.text("vocabulary"));

  // The step writes its file by path; for standard output it writes one in
  // a private folder, which the tool then copies out.
  std::optional<PrivateFolder> staging;
  // From here staging also serves as the sign for standard output: it chooses the path to write,
  // calls for the copy and moves the summary to standard error. It lives until run returns, so the
  // folder is still there for the copy.
  if (is_standard_output(path)) staging.emplace();
  VocabularyOutcome done;
  {
    // The note holds only inside this block; once the list is written its text would be false,
    // which is why done is declared outside.
    InterruptNote note([] { return std::string("no vocabulary file was written"); });
    // read must come before progress, whose callback uses it: locals go in reverse order, so the
    // progress line ends first.
    ReadStatus read(inputs.numbered() ? numbered_size(inputs.prefix, inputs.count) : total_size(inputs.files));
    ProgressLine progress(STDERR_FILENO, show_progress(args), [&] { return "vocab: " + read(); });
    done = write_vocabulary(inputs, words, staging ? staging->file("vocabulary.txt") : path);
  }
  // Reached only when write_vocabulary has returned, so a step that throws puts no part of a list
  // on standard output.
  if (staging) copy_to_standard_output(staging->file("vocabulary.txt"));
  // With the list on standard output, the summary goes to standard error.
  print_summary(std::to_string(done.words) + " words written to " + output_name(path) + " (" +
                    group_digits(done.tokens) + " token items, " + group_digits(done.distinct) +
                    " distinct words)\n",
                staging.has_value());
  return 0;
}

}  // namespace

// Zero operands are allowed because --corpus-prefix can name the files instead, and -1 sets no
// upper limit.
constexpr Command kVocabCommand{
    "vocab", "Write a vocabulary file: the most frequent token items of corpus files", "[FILE...]",
    0, -1, kOptions, kDetails, run};

}  // namespace gk::cli
