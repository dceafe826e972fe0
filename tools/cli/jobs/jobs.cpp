/*
 * Turns the tool's job structs into calls of the graph_korvish library and turns what the calls
 * leave behind (a result code, a last error, a report) into outcomes, summary lines or a Failure.
 * The run functions keep an InterruptNote alive around the library call, so that an interrupt can
 * say what state the output files are in, and check_result then judges the result. For extraction
 * and images a good result is not the whole story: the library's last error is read as well,
 * because a run that stopped midway still returns a count. The remaining functions prepare inputs
 * beforehand (list_every_word, lay_out_context_folder) or explain a run afterwards (the summaries,
 * warn_when_nothing_was_read, context_sample_items).
 */
#include "jobs/jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/output_policy.h"
#include "common/unique_fd.h"
#include "context/layout.h"
#include "extract/corpus_writer.h"
#include "frame/cli.h"
#include "frame/input_file.h"
#include "frame/interrupt.h"
#include "frame/progress.h"
#include "frame/tool_output.h"
#include "graph_korvish.h"
#include "jobs/connection.h"
#include "jobs/corpus_files.h"
#include "jobs/corpus_watch.h"
#include "jobs/graph_workers.h"
#include "jobs/list_file.h"
#include "text/item_reader.h"

namespace gk::cli {

namespace {

// A Failure for a failure result of job, with what the library says it
// means; nothing for any other result (a count, success).
void check_result(const char* job, std::int32_t result) {
  // A null text means the result is no failure, so callers can go on to use the same value as a
  // count.
  if (const char* meaning = graph_korvish_result_text(job, result))
    throw Failure(std::string(job) + " failed with result " + std::to_string(result) + ": " + meaning);
}

}  // namespace

// --- the vocabulary step ------------------------------------------------------

VocabularyOutcome write_vocabulary(const CorpusInputs& inputs, std::int32_t words, const std::string& path) {
  VocabularyOutcome done;
  const char* step = "graph_korvish_vocabulary";
  // Numbered files are passed as a prefix and a count, so no list of names is built here; step
  // follows the branch so that a Failure names the call that was really made.
  if (inputs.numbered()) {
    step = "graph_korvish_vocabulary_numbered";
    done.words = graph_korvish_vocabulary_numbered(inputs.prefix.c_str(), inputs.count, words, path.c_str(),
                                                   nullptr, nullptr, &done.tokens, &done.distinct);
  } else {
    // The library takes plain C strings: the pointers borrow from inputs.files, which has to stay
    // unchanged until the call returns.
    std::vector<const char*> paths;
    paths.reserve(inputs.files.size());
    for (const auto& f : inputs.files) paths.push_back(f.c_str());
    done.words = graph_korvish_vocabulary(paths.data(), static_cast<std::int32_t>(paths.size()), words,
                                          path.c_str(), nullptr, nullptr, &done.tokens, &done.distinct);
  }
  std::fflush(stdout);  // the step's own line first
  check_result(step, done.words);
  return done;
}

// --- extraction ------------------------------------------------------------

const char* ExtractJob::job_name() const {
  // The main kind breaks out of the switch to the return below it, which also gives the function a
  // value on every path.
  switch (kind) {
    case Kind::single: return "text_extract_one_doc_handler";
    case Kind::legacy: return "text_extract_main_handler_old_copy_works";
    case Kind::main: break;
  }
  return "text_extract_main_handler";
}

const char* ExtractJob::command_name() const {
  switch (kind) {
    case Kind::single: return "extract-single";
    case Kind::legacy: return "extract-legacy";
    case Kind::main: break;
  }
  return "extract";
}

Selection ExtractJob::selection() const {
  // The legacy and main filters compare with the string "false", not a boolean, so a document
  // holding a real false value is not selected. Each filter is paired with its readable form;
  // change both together, as the warning for an empty run shows the second.
  switch (kind) {
    case Kind::single:
      return {R"({"content_type": "text", "doc_ID": {"$gt": 0}})", R"(content_type "text", doc_ID > 0)"};
    case Kind::legacy:
      return {R"({"initialization_status": "false"})", R"(initialization_status "false")"};
    case Kind::main: break;
  }
  return {R"({"graph_status": "false", "content_type": "text"})",
          R"(content_type "text", graph_status "false")"};
}

// The single job has its own naming scheme. Progress, interrupt notes and summaries get their
// names from here, so they stay in step with each other.
std::string ExtractJob::corpus_file(std::int32_t number) const {
  return kind == Kind::single ? single_corpus_file_name(corpus_prefix, number)
                              : corpus_file_name(corpus_prefix, number);
}

namespace {

// A file is closed after its token item past the writer's cap (the
// 10,000,001st), counted from the start count for the first file and from
// 0 for every later one.
constexpr std::int64_t kTokensPerFile = extract::kTokenCap + 1;

// The library's result counts the last file alone, so the total is rebuilt from the cap. With one
// file it is the result less the start count: 150 from a start of 100 is 50 written. With more,
// the first file is filled up from the start count, those between are full, and the last holds the
// result: start 4, 3 files, result 7 gives 9,999,997 + 10,000,001 + 7 = 20,000,005.
std::int64_t tokens_written(const ExtractJob& job, std::int32_t files, std::int32_t result) {
  if (files <= 0) return 0;
  if (files == 1) return std::int64_t{result} - job.start_count();
  // At least 1, because a file is closed after an item is written: a start count already past the
  // cap still lets one item in before the job moves to the next file.
  const std::int64_t first = std::max<std::int64_t>(1, kTokensPerFile - job.start_count());
  return first + (files - 2) * kTokensPerFile + result;
}

// The last line of the job's failure, without its "error:" head, for the
// tool's own line.
std::string last_error_line() {
  // Copied into a string of our own before it is cut.
  std::string text = graph_korvish_last_error();
  std::string line = text.substr(text.rfind('\n') + 1);  // npos + 1 is 0
  // Position 6 is just past "error:", so the spaces after it go too: "error:  no reply" becomes
  // "no reply". With nothing but spaces left the search gives npos and the whole line is erased.
  if (line.rfind("error:", 0) == 0) line.erase(0, line.find_first_not_of(' ', 6));
  return line;
}

// Up to four files are named one by one, more as a range of first and last. A run of no files
// would still name its first file here, so extraction_summary deals with that case before calling.
std::string file_list(const ExtractJob& job, const ExtractOutcome& done) {
  if (done.files <= 4) {
    std::string names;
    for (std::int32_t m = done.first_file; m <= done.last_file(); ++m)
      names += (names.empty() ? "" : ", ") + job.corpus_file(m);
    return names;
  }
  return job.corpus_file(done.first_file) + " to " + job.corpus_file(done.last_file());
}

std::string token_items(std::int64_t n) { return group_digits(n) + (n == 1 ? " token item" : " token items"); }

// What an interrupt leaves of an extraction: on the watcher thread, from
// the files alone.
std::string extraction_interrupted(const ExtractJob& job, const CorpusWatch& watch) {
  if (!watch.first_touched()) return "the server had sent no batch yet: no corpus file was touched";
  // Files are written in number order, so the last one written is the one cut short and those from
  // first up to it are complete: first 2 and last 4 report file 4 as incomplete and files 2 and 3
  // as complete.
  const std::int32_t first = job.first_file(), last = watch.last_written();
  std::string line = "corpus file " + job.corpus_file(last) + " is incomplete";
  if (last > first) {
    line += " (";
    for (std::int32_t m = first; m < last; ++m) line += (m == first ? "" : ", ") + job.corpus_file(m);
    line += last - first == 1 ? " is complete)" : " are complete)";
  }
  return line;
}

}  // namespace

// Two counts can differ and both are shown: what this run wrote, and what the last file's count
// has reached. An append from a start count of 100 that ends at 150 reads "50 token items appended
// to" the file, "(150 counted in it)". The word "appended" is used for a single file; a run over
// several files says "written".
std::string extraction_summary(const ExtractJob& job, const ExtractOutcome& done) {
  if (done.files == 0) return "no corpus file was touched";
  if (done.files == 1) {
    if (!job.appends()) {
      std::string line = token_items(done.tokens_written) + " written to " + file_list(job, done);
      if (job.start_count() != 0) line += " (" + group_digits(done.tokens) + " counted in it)";
      return line;
    }
    return token_items(done.tokens_written) + " appended to " + file_list(job, done) + " (" +
           group_digits(done.tokens) + " counted in it)";
  }
  return token_items(done.tokens_written) + " written to " + std::to_string(done.files) +
         " corpus files, " + file_list(job, done) + " (" + group_digits(done.tokens) + " in the last)";
}

ExtractOutcome run_extract(const ExtractJob& job, bool progress) {
  // The watch reads the files only for the progress line and an interrupt's
  // note; which files the job wrote, the library tells after it.
  CorpusWatch watch([&job](std::int32_t m) { return job.corpus_file(m); }, job.first_file(),
                    job.appends(), job.kind == ExtractJob::Kind::single ? 1 : 0);
  std::int32_t result = 0;
  {
    // Declared after watch and inside this block: the note's function refers to watch, so the note
    // has to be gone before watch is, and it ends as soon as the job returns, before the result is
    // checked.
    InterruptNote note([&] { return extraction_interrupted(job, watch); });
    ProgressLine line(STDERR_FILENO, progress,
                      [&] { return std::string(job.command_name()) + ": " + watch.status(); });
    const char *db = job.db.c_str(), *coll = job.collection.c_str(), *uri = job.uri.c_str(),
               *stop = job.stop_words.c_str(), *prefix = job.corpus_prefix.c_str(),
               *key = job.text_key.c_str();
    switch (job.kind) {
      case ExtractJob::Kind::main:
        result = text_extract_main_handler(db, coll, job.append_flag, uri, stop, prefix, key,
                                           job.file_number, job.token_count);
        break;
      case ExtractJob::Kind::single:
        // This job takes no append flag, file number or token count; first_file, start_count and
        // appends answer 0 or false for it, whatever the struct's fields hold.
        result = text_extract_one_doc_handler(db, coll, uri, stop, prefix, key);
        break;
      case ExtractJob::Kind::legacy:
        result = text_extract_main_handler_old_copy_works(db, coll, job.append_flag, uri, stop,
                                                          prefix, key, job.file_number,
                                                          job.token_count);
        break;
    }
  }
  std::fflush(stdout);  // the job's own lines first
  check_result(job.job_name(), result);
  // The files the job opened, as the library counts them: a file that
  // another writer changed meanwhile (or a second job refused on this
  // prefix) is not this run's.
  graph_korvish_corpus_files opened{};
  // Has to come after the job, since it reports on the last run, and before tokens_written, which
  // needs the number of files.
  graph_korvish_last_corpus_files(&opened);
  ExtractOutcome done;
  done.tokens = result;
  // When no file was opened the number the job would have started with is kept, so the outcome
  // still names a sensible first file.
  done.first_file = opened.files > 0 ? opened.first : job.first_file();
  // The library's count is wider than the outcome's field: a negative count becomes 0 and one too
  // large stops at INT32_MAX instead of wrapping.
  done.files = static_cast<std::int32_t>(std::clamp<std::int64_t>(opened.files, 0, INT32_MAX));
  done.tokens_written = tokens_written(job, done.files, result);
  // A cursor error leaves a count as the result: the last error tells.
  if (*graph_korvish_last_error())
    throw Failure(std::string(job.job_name()) + " failed: " + with_timeout_hint(last_error_line()) + "; " +
                  (done.files == 0 ? "no corpus file was touched"
                                   : "before it, " + extraction_summary(job, done)));
  return done;
}

void warn_when_nothing_was_read(std::string_view command, const std::string& db,
                                const std::string& collection, const std::string& uri,
                                const Selection& selection, const std::string& text_key) {
  const std::string where = db + "." + collection;
  std::string why;
  // An empty optional means the query itself failed, with the reason in why; 0 means the filter
  // matched nothing; a larger count means documents were there but held no usable token. The three
  // warnings below follow these cases in that order.
  auto matched = matching_documents(uri, db, collection, selection.filter_json, 0, &why);
  if (!matched)
    tell(command, "warning: nothing was read from " + where + " (" + selection.shown +
                      "), and the server cannot say why: " + why);
  else if (*matched == 0)
    tell(command, "warning: no document of " + where + " matched: " + selection.shown);
  else
    tell(command, "warning: " + group_digits(*matched) + " document" + (*matched == 1 ? "" : "s") +
                      " of " + where + " matched (" + selection.shown +
                      ") but gave no token item: their \"" + text_key +
                      "\" field holds no token besides stop words");
}

// --- co-occurrence graph ---------------------------------------------------

const char* GraphJob::job_name() const {
  return numbered ? "graph_builder" : "graph_builder_old_works";
}

// The older job reads the one file named in full, so file_count is ignored for it.
std::int32_t GraphJob::corpus_file_count() const { return numbered ? file_count : 1; }

// Runs in one or two phases. With workers, count_in_workers first leaves the sum in the library's
// matrix, and the graph job is then called with a file count of 0, so that it adds no counts and
// just writes. Without them the job counts and writes in the same call.
void run_graph(const GraphJob& job, bool progress) {
  std::int32_t result = 0;
  // Workers need numbered files, more than one job and more than one file; any other combination
  // is counted in this process, even when jobs is above 1.
  const bool in_workers = job.numbered && job.jobs > 1 && job.file_count > 1;
  {
    // Worked out before anything runs, while the earlier graph file is still as the user left it.
    // The same text serves the interrupt note and a worker's Failure.
    const std::string unwritten =
        read_only_once(job.graph) ? "the graph output " + job.graph + " is incomplete"
                                  : "the graph file " + job.graph + " was not written" +
                                        earlier_file_kept(job.graph);
    InterruptNote note([&] { return unwritten; });
    if (in_workers) {
      try {
        // Has to finish before the graph job below: that call reads no corpus file after this one,
        // so counts missing from the matrix would be missing from the graph file too.
        count_in_workers(job, job.jobs, progress);
      } catch (const Failure& e) {
        // Rethrown with the state of the graph file added; leaving here also skips the graph job,
        // so a partial sum is not written out.
        throw Failure(std::string(e.what()) + "; " + unwritten);
      }
    }
    // A missing file counts as empty here: the job names it itself.
    // The workers' reads are counted by their own line.
    const bool shown = progress && !in_workers;
    // A size of 0 stands in when no progress line is shown, which spares looking up the size of
    // every corpus file.
    ReadStatus read(!shown        ? 0
                    : job.numbered ? numbered_size(job.corpus, job.file_count, Missing::counts_empty)
                                   : total_size({job.corpus}, Missing::counts_empty));
    ProgressLine line(STDERR_FILENO, shown, [&] { return std::string("graph: ") + read(); });
    const char *corpus = job.corpus.c_str(), *vocabulary = job.vocabulary.c_str(),
               *graph_path = job.graph.c_str();
    // After the workers, the matrix holds the counts: the job writes it alone.
    result = job.numbered
                 ? graph_builder(nullptr, nullptr, corpus, vocabulary, in_workers ? 0 : job.file_count,
                                 job.last_file_items, job.row_limit, job.column_limit,
                                 job.vocabulary_count, graph_path)
                 : graph_builder_old_works(nullptr, nullptr, corpus, vocabulary, 0,
                                           job.last_file_items, job.row_limit, job.column_limit,
                                           job.vocabulary_count, graph_path);
  }
  check_result(job.job_name(), result);
}

// Changes job in place. For the 3 words a, b and c the copy holds "a,b,c,<padding>," and both the
// vocabulary count and the column limit become 4; neighbours are listed from columns below 3,
// which are exactly the three words. On success job.vocabulary names the returned file, so the
// caller has to hold on to the result until the job has run.
std::optional<PrivateFile> list_every_word(GraphJob& job) {
  const std::int32_t words = job.vocabulary_count;
  // At kMatrixColumns words the extra entry would need one column more than there are, hence >=
  // and not >. The clamp also turns a negative count into a column limit of 0.
  if (words <= 0 || words >= kMatrixColumns) {
    job.column_limit = std::clamp(words, 0, kMatrixColumns);
    return std::nullopt;
  }
  PrivateFile copy;
  std::string text;
  // The words are read from the user's file before job.vocabulary is pointed at the copy below. A
  // comma follows every item, the last one included.
  for (const std::string& word : read_word_list(job.vocabulary, static_cast<std::size_t>(words)))
    text.append(word).push_back(',');
  text.append(kPaddingWord).push_back(',');
  copy.write(text);
  job.vocabulary = copy.path();
  job.vocabulary_count = job.column_limit = words + 1;
  return copy;
}

// --- context table ---------------------------------------------------------

const char* base_folder() { return graph_korvish_base_folder(); }

// Laying out the inputs, running the job and counting its sample all take their folder from here,
// so they agree on where the files are.
std::string context_folder(const std::string& account, const std::string& library) {
  return context::dataset_folder(base_folder(), account, library);
}

std::int32_t run_context(const ContextJob& job) {
  // BOW_MAX is a global of the library: it has to be set before the job starts, and the value
  // stays in force for later calls in this process.
  if (job.set_bow_max) BOW_MAX = job.bow_max;
  const std::string table = context_folder(job.account, job.library) + context::kTableFile;
  // Built before the job runs, so that it describes the earlier table as it was found.
  const std::string unwritten = "the context table " + table + " was not written" + earlier_file_kept(table);
  InterruptNote note([&] { return unwritten; });
  std::int32_t result = bow_context_table_main(job.account.c_str(), job.library.c_str(),
                                               job.word_count, job.vocabulary_count);
  // The job returns the count it was given; the tool never passes -1, so
  // -1 is the failure result.
  check_result("bow_context_table_main", result);
  return result;
}

// Reads the sample again, independently of the job, so the answer reflects the file as it is now.
// With 5 items in the sample, allowed 3 gives 3 and allowed 10 gives 5.
std::optional<std::int32_t> context_sample_items(const ContextJob& job, std::int32_t allowed) {
  const std::string sample = context_folder(job.account, job.library) + context::kSampleFile;
  UniqueFd fd;
  // A true result here is an error, not success.
  if (output::open_for_reading(sample, fd)) return std::nullopt;
  static constexpr std::size_t kBuffer = 1 << 20;
  // A mebibyte is kept on the heap, not the stack. The reader works in this buffer and on fd, so
  // both are declared before it and outlive it.
  auto buffer = std::make_unique<char[]>(kBuffer);
  // The job's reader of its sample: an empty item ends it, an unfinished last item is dropped.
  text::ItemReader reader(fd.get(), {buffer.get(), kBuffer}, text::ItemReader::EmptyItem::ends_list,
                          text::ItemReader::Unterminated::dropped);
  text::ItemReader::Item item;
  std::int32_t items = 0;
  while (items < allowed && reader.next(item)) ++items;
  // The loop ends the same way at the end of the list and on a read error; without this check a
  // partial count would pass for the real one.
  if (reader.read_failed()) return std::nullopt;
  return items;
}

namespace {

// An input of the layout, opened before anything is made.
UniqueFd open_context_input(const std::string& path) {
  // Done before the open, because opening a device can itself block or have an effect.
  refuse_character_device(path);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // When the open fails, fstat is not called, so the error text still describes the open.
  if (!fd || ::fstat(fd.get(), &st) != 0) throw Failure(system_error_text(path) + ": nothing written");
  // Opening a folder read-only succeeds on POSIX systems, so it has to be turned away by its type;
  // EISDIR is passed by hand since no call has failed.
  if (S_ISDIR(st.st_mode)) throw Failure(system_error_text(path, EISDIR) + ": nothing written");
  return fd;
}

// The names become single components of a path under the base folder: a '/' or ".." in one would
// lead to some other folder.
void check_folder_name(const char* option, const std::string& name) {
  if (!context::is_folder_name(name))
    throw Failure(std::string(option) + " \"" + msg::one_line(name) +
                  "\" is not a folder name (empty, \".\", \"..\" or holding '/'): nothing written");
}

// Makes folder (ending in '/') and every missing folder above it.
void make_folders(const std::string& folder) {
  // The search starts at 1 to pass over the leading '/', and stops at each later one: "/a/b/"
  // makes "/a" and then "/a/b". A last component without its closing '/' would not be made.
  for (std::size_t end = folder.find('/', 1); end != std::string::npos; end = folder.find('/', end + 1)) {
    const std::string path = folder.substr(0, end);
    if (::mkdir(path.c_str(), 0777) == 0) continue;
    // Saved at once, because the stat below may overwrite errno.
    const int err = errno;
    struct stat st {};
    // A folder that is already there is accepted, also one that another process has just made or
    // one reached through a symbolic link, as stat follows links.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // EEXIST at this point means something other than a usable folder holds the name, so the
    // message says "not a directory" instead of "exists".
    throw Failure(system_error_text(path, err == EEXIST ? ENOTDIR : err));
  }
}

}  // namespace

// The order is what keeps a failure harmless: names are checked, then inputs are opened, then
// folders are made, then the files are written, and the commits come last. Moving a step forward
// would leave folders or half a layout behind after a mistake in the arguments.
void lay_out_context_folder(const ContextJob& job, const ContextInputs& inputs) {
  check_folder_name("--account", job.account);
  check_folder_name("--library", job.library);
  struct Copy {
    const char* name;
    std::string from;
    UniqueFd in;
  };
  std::vector<Copy> copies;
  if (!inputs.vocabulary.empty()) copies.push_back({context::kVocabularyFile, inputs.vocabulary, {}});
  if (!inputs.sample.empty()) copies.push_back({context::kSampleFile, inputs.sample, {}});
  // Every input is open before the first folder is made, so an unreadable second file stops the
  // run while the disk is still untouched. The descriptors stay in copies for the reading below.
  for (Copy& copy : copies) copy.in = open_context_input(copy.from);
  const std::string folder = context_folder(job.account, job.library);
  make_folders(folder);
  // Held until all copies are written; a throw in the loop leaves before any commit is reached.
  // The pointers keep each ToolOutput at one address while the vector grows.
  std::vector<std::unique_ptr<ToolOutput>> outs;
  for (Copy& copy : copies) {
    auto& out = *outs.emplace_back(std::make_unique<ToolOutput>(folder + copy.name));
    if (!read_chunks(copy.in.get(), [&](const char* data, std::size_t size) {
          out.write(data, size);
          return true;
        }))
      throw Failure(system_error_text(copy.from));
  }
  // Reached when every input has been read to its end and written, so a new vocabulary is not put
  // in place beside a sample whose copying failed.
  for (auto& out : outs) out->commit();
}

// --- raster images -----------------------------------------------------------

ImagesOutcome run_images(const ImagesJob& job) {
  std::int32_t result = 0;
  {
    InterruptNote note([] {
      return std::string(
          "documents converted so far have their PNG file and their update; the PNG file being "
          "written was dropped, and a document whose PNG was just written may lack its update (a "
          "later run converts it again)");
    });
    result = bulk_image_handler(job.db.c_str(), job.collection.c_str(), job.uri.c_str(),
                                job.image_folder.c_str(), job.cx_threshold, job.cy_threshold);
  }
  std::fflush(stdout);
  check_result("bulk_image_handler", result);
  ImagesOutcome done;
  graph_korvish_last_image_report(&done.report);
  // The job can return a good result and still have stopped on an error. That error goes into the
  // outcome and is not thrown, so the caller keeps the report of what was done before it.
  if (*graph_korvish_last_error()) {
    std::string line = last_error_line();
    static constexpr std::string_view kJob = "bulk_image_handler: ";
    // The message is given the job's name below, so the library's own copy of it is removed to
    // keep it from appearing twice.
    if (line.starts_with(kJob)) line.erase(0, kJob.size());
    done.error = "bulk_image_handler failed: " + with_timeout_hint(line, job.answers_bounded_by_tool);
    // A stall: the wait that ran out is the one --timeout set, unless the
    // URI set its own.
    if (done.report.update_unanswered || done.report.not_done)
      done.error += job.answers_bounded_by_tool ? " (the server gave no answer within --timeout)"
                                                : " (the server gave no answer within the URI's socketTimeoutMS)";
  }
  return done;
}

// Builds one line from the report's counters, adding a part in parentheses when there is something
// to explain. The converted figure includes documents whose update failed: 8 converted, 1 refused
// by the server and 1 unanswered read as "10 converted", followed by the two that were not
// updated.
std::string images_summary(const ImagesJob& job, const graph_korvish_image_report& c) {
  auto n = [](std::int64_t v) { return group_digits(v); };
  // Converted: the PNG is written; whether its document was updated follows.
  std::string line = n(c.documents) + " image document" + (c.documents == 1 ? "" : "s") + " of " +
                     job.db + "." + job.collection + " read: " +
                     n(c.converted + c.update_failed + c.update_unanswered) + " converted";
  std::string not_updated;
  if (c.update_failed) not_updated += n(c.update_failed) + " of them not updated: the server refused";
  if (c.update_unanswered)
    not_updated += (not_updated.empty() ? "" : "; ") + n(c.update_unanswered) +
                   " of them not updated: the server gave no answer";
  if (!not_updated.empty()) line += " (" + not_updated + ")";
  // These six counters are the same six given as reasons below; a new one has to be added in both
  // places, or the reasons no longer add up to the total.
  const std::int64_t left =
      c.not_a_raster + c.below_threshold + c.missing + c.wrong_size + c.not_written + c.changed;
  line += ", " + n(left) + " left alone";
  std::string reasons;
  // Counters of 0 are passed over, so a comma is needed just when an earlier reason has been
  // added.
  auto reason = [&](std::int64_t count, const char* what) {
    if (count) reasons += (reasons.empty() ? "" : ", ") + n(count) + " " + what;
  };
  reason(c.not_a_raster, "not naming a .ras raster");
  reason(c.below_threshold, "not above the thresholds");
  reason(c.missing, "raster missing or unreadable");
  reason(c.wrong_size, "raster of neither size");
  reason(c.not_written, "PNG not written");
  reason(c.changed, "changed after it was read (its PNG is written)");
  if (!reasons.empty()) line += " (" + reasons + ")";
  line += ", " + n(c.refused) + " refused";
  if (c.refused) line += " (a name out of the image folder or through a link, or a PNG name taken)";
  if (c.failed) line += ", " + n(c.failed) + " failed (a fault of the machine, named above)";
  // A negative not_done means the number is unknown, not that nothing is left. At exactly 0 the
  // stop is still reported if an update went unanswered, since the last document can be the one
  // that stalled.
  if (c.not_done > 0)
    line += "; stopped: the server gave no answer, " + n(c.not_done) + " not done";
  else if (c.not_done < 0)
    line += "; stopped: the server gave no answer, those not done not known";
  else if (c.update_unanswered)
    line += "; stopped: the server gave no answer, 0 not done";
  return line;
}

}  // namespace gk::cli
