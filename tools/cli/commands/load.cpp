// graph-korvish load: text files into a collection, as the Python package's
// load_texts writes them.

#include <string>

#include "commands/commands.h"
#include "commands/job_options.h"
#include "frame/tool_output.h"
#include "jobs/connection.h"
#include "jobs/text_load.h"

namespace gk::cli {

namespace {

// --first-doc-id has no fixed default because the number depends on what the collection already
// holds. The other defaults are given as text and go through the same parsing and checks as typed
// values.
constexpr auto kOptions = joined(
    {kDbOption, kCollectionOption, kUriFileOption, kUriOption, kAnswerTimeoutOption},
    {{"replace", "", "drop the collection first (otherwise documents are added)"},
     {"paragraphs", "MODE",
      "blank-lines (a paragraph ends at an empty line), lines (a paragraph a line) or whole (a text one "
      "document)",
      false, "blank-lines"},
     {"first-doc-id", "N", "doc_ID of the first text without one (default: one above the largest there, or 1)"},
     {"encoding", "NAME", "of the files: utf-8-sig (a byte-order mark dropped), utf-8, latin-1 or ascii", false,
      "utf-8-sig"},
     {"batch-size", "N", "documents a write (a text's documents go in one write)", false, "1000"},
     kSummaryQuietOption});

// For example, with --first-doc-id 7, a text of two paragraphs without its own doc_ID becomes two
// documents, both with doc_ID 7 and with block_ID 1 and 2.
constexpr char kDetails[] =
    "Each PATH is a folder (its .txt files, in sub-folders too, in order of their\n"
    "relative names), a text file, or a JSON lines file (.jsonl, .ndjson: one object\n"
    "a line with a string \"text\" and optionally an integer \"doc_ID\"; its other\n"
    "fields are kept). Each text gets one doc_ID (counted on from --first-doc-id,\n"
    "1 .. 2147483647) and each of its paragraphs one document:\n"
    "  {doc_ID, block_ID: 1, 2, ... (64-bit integers), text, content_type \"text\",\n"
    "   graph_status \"false\", source (a file's path below its folder, or its name)}\n"
    "with the paragraph's white space, line breaks and Unicode spaces included, made\n"
    "one blank (the jobs split at blanks only). The same texts give the same\n"
    "documents as the Python package's load_texts.\n"
    "Refused (exit status 1): a NUL in a text, a file that is not text of the\n"
    "encoding (named, with the byte offset), a doc_ID given twice or out of range, a\n"
    "JSON line that is no object or sets _id, block_ID, content_type or\n"
    "graph_status. Texts without a word are skipped with a warning. The batches\n"
    "written before a failure stay; the failure's line says what they hold.\n"
    GK_CLI_LOAD_TIMEOUT_HELP;

// Options are checked first, the connection string is built next, and run_load comes last, so a
// wrong mode or encoding name is refused before --replace can drop anything.
int run(const Args& args) {
  LoadJob job;
  job.db = args.text("db");
  job.collection = args.text("collection");
  job.paths = args.operands();
  job.replace = args.flag("replace");
  // The lookup gives an empty optional for an unknown name, which must be tested before it is
  // dereferenced below.
  const auto paragraphs = paragraphs_named(args.text("paragraphs"));
  if (!paragraphs)
    throw UsageError("--paragraphs " + std::string(args.text("paragraphs")) + ": blank-lines, lines or whole");
  job.paragraphs = *paragraphs;
  // The name is kept beside the looked-up encoding: the job receives both, and the error message
  // below quotes the name as typed.
  job.encoding_name = args.text("encoding");
  const auto encoding = encoding_named(job.encoding_name);
  if (!encoding)
    throw UsageError("--encoding " + job.encoding_name +
                     ": the tool reads utf-8-sig, utf-8, latin-1 or ascii (load other encodings with the Python "
                     "package's load_texts, or convert the files with iconv)");
  job.encoding = *encoding;
  // Left unset when the option is absent, so that the job picks the number itself. Zero and
  // negative numbers are refused, and the upper bound is 2147483647, as the help says.
  if (args.has("first-doc-id")) job.first_doc_id = args.integer("first-doc-id", 1, INT32_MAX);
  // At least 1, since a batch of no documents could make no progress.
  job.batch_size = args.integer("batch-size", 1, INT32_MAX);
  job.uri = connection_uri(args, AnswerBound::timeout);

  const LoadOutcome done = run_load(job);
  const std::string where = job.db + "." + job.collection;
  // The two warnings exclude each other. If three texts were given and none held a word, only the
  // skipped warning appears; the second is for a run with no skipped and no loaded texts, such as
  // a folder without .txt files. Neither changes the exit status.
  if (done.skipped)
    tell(args.command().name, "warning: " + group_digits(done.skipped) + (done.skipped == 1 ? " text" : " texts") +
                                  " held no word and " + (done.skipped == 1 ? "was" : "were") + " not loaded");
  else if (done.texts == 0)
    tell(args.command().name, "warning: nothing to load into " + where + ": no text was given");
  // --quiet drops only this line; the warnings above are still printed.
  if (!args.flag("quiet")) print_out(load_summary(done) + "\n");
  return 0;
}

}  // namespace

// The 1 and -1 are the operand bounds: at least one PATH and no upper limit, where the commands
// without operands have 0 and 0.
constexpr Command kLoadCommand{
    "load", "Load text files into a collection: a document a paragraph, as the jobs select them", "PATH...",
    1, -1, kOptions, kDetails, run};

}  // namespace gk::cli
