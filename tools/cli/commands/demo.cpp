// graph-korvish demo: the whole text side of the library on the Brown corpus
// sample, against a private FerretDB that the demo starts and always stops.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "commands/commands.h"
#include "commands/extraction.h"
#include "common/unique_fd.h"
#include "context/layout.h"
#include "frame/interrupt.h"
#include "frame/progress.h"
#include "frame/subprocess.h"
#include "frame/tool_output.h"
#include "jobs/connection.h"
#include "jobs/corpus_files.h"
#include "jobs/graph_input.h"
#include "jobs/jobs.h"
#include "jobs/list_file.h"
#include "jobs/tables.h"
#include "pictures/heatmap.h"
#include "report/page.h"
#include "sample_loader.h"

#ifndef GK_SCRIPTS_DIR
#error "GK_SCRIPTS_DIR is set by the build (the source tree's scripts folder)"
#endif
#ifndef GK_INSTALLED_SCRIPTS
#error "GK_INSTALLED_SCRIPTS is set by the build (the installed scripts, relative to the tool)"
#endif

namespace fs = std::filesystem;

namespace gk::cli {

namespace {

constexpr Option kOptions[] = {
    {"sample", "DIR", "Brown sample folder (default: what scripts/fetch-sample.sh --print-dir prints)"},
    {"files", "N", "load only the first N files of the sample (0: all 500)", false, "0"},
    {"words", "N", "vocabulary size: rows and columns of the graph", false, "2000"},
    {"out", "DIR", "folder for the files (default: a new graph-korvish-demo.* under $TMPDIR)"},
    {"scripts", "DIR",
     "the folder of test-server.sh and fetch-sample.sh (default: installed beside the tool, else the "
     "source tree's scripts)"},
    {"keep", "", "keep the server's folder and the context account folder (both named at the end)"},
    kQuietOption,
};

// The base folder is the loaded library's.
std::string details() {
  return std::string(
             "Starts a private FerretDB in OUT/server (test-server.sh; the server binary\n"
             "comes from install-ferretdb.sh), loads the sample into the collection\n"
             "graph_korvish_demo.blocks, one document per paragraph, and runs\n"
             "  extract  -> OUT/corpus/c_0.txt, ... (stop words from OUT/stop_words.txt)\n"
             "  vocab    -> OUT/vocabulary.txt\n"
             "  graph    -> OUT/graph.txt, and OUT/heatmap.png from the co-occurrence matrix\n"
             "              (the 60 most frequent words, labelled)\n"
             "  bow      -> OUT/sample/s_bow.txt, the single-corpus job's sample (no markers),\n"
             "              made by a second process (extract-single) beside extract to heatmap\n"
             "  context  -> OUT/context_table.txt\n"
             "  report   -> OUT/report.html: search, neighbours, network, heat map (open it\n"
             "              in a browser; it works offline)\n"
             "then prints the neighbours of a few common words and kills the server (it\n"
             "holds nothing worth a graceful stop), also when a step fails or the demo is\n"
             "interrupted (the line then says where the files are).\n"
             "The context job works under the base folder fixed when the library was built\n"
             "(") +
         base_folder() +
         "): the demo lays out a temporary account demo-PID there\n"
         "(creating the base folder when it can), copies the table to OUT and removes\n"
         "the account afterwards, with any folder it created (--keep keeps them and\n"
         "names them). When the base folder cannot be written, the context step is\n"
         "skipped.\n"
         "test-server.sh, fetch-sample.sh and install-ferretdb.sh are installed with\n"
         "the tool, in share/graph_korvish/scripts beside its bin folder; a tool in the\n"
         "build tree uses the source tree's scripts folder.";
}

constexpr const char* kDb = "graph_korvish_demo";
constexpr const char* kCollection = "blocks";
// The same text a file a document, for the bow step (see start_bow_step).
constexpr const char* kFilesCollection = "files";
constexpr const char* kLibrary = "brown";
constexpr std::size_t kHeatmapWords = 60;
constexpr std::uint32_t kHeatmapCell = 12;
constexpr std::size_t kShownNeighbours = 5;
constexpr const char* kCommonWords[] = {"jury", "government", "time"};

// --- the private server ------------------------------------------------------

// FerretDB in a folder of its own through scripts/test-server.sh; stopped by
// stop() or, whatever happens, by the destructor. The script kills it at
// once (it holds nothing worth a graceful stop); the demo, which has made
// itself the reaper of its orphaned descendants, then reaps it, so that no
// process of it is left, not even a zombie.
class DemoServer {
 public:
  DemoServer(std::string script, fs::path folder)
      : script_(std::move(script)), folder_(std::move(folder)) {}
  ~DemoServer() {
    try {
      stop();
    } catch (...) {
      // Nothing more to do from a destructor; the script has said why.
    }
  }
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // The server's URI. An interrupt's stop() waits until a start under way
  // is done, and none begins after it.
  std::string start() {
    std::lock_guard lock(mutex_);
    if (stopped_) throw Failure("the demo is stopping");
    started_ = true;  // from here on a stop is due, even after a failed start
    ProcessResult started = run_process({script_, "start", folder_.string()});
    std::ifstream(folder_ / "pid") >> pid_;
    if (started.status != 0)
      throw Failure(script_ + " start failed with status " + std::to_string(started.status));
    std::string out = started.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    uri_ = out.substr(out.rfind('\n') + 1);  // npos + 1 is 0: a single line
    if (uri_.rfind("mongodb://", 0) != 0) throw Failure(script_ + " start printed no URI");
    return uri_;
  }

  // From the main thread or the interrupt watcher, once or twice.
  bool stop() {
    std::lock_guard lock(mutex_);
    if (stopped_) return true;
    stopped_ = true;
    if (!started_) return true;
    const bool stopped = run_process({script_, "stop", folder_.string()}).status == 0;
    // The script's stop has waited until the server ended; the demo, its
    // parent since the start script ended, reaps it. A pid that is no child
    // of the demo (ECHILD) had another reaper.
    if (stopped && pid_ > 0)
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    return stopped;
  }

 private:
  std::string script_;
  fs::path folder_;
  std::string uri_;
  std::mutex mutex_;
  bool started_ = false, stopped_ = false;
  pid_t pid_ = -1;
};

// --- the context job's folder layout -------------------------------------------

// A temporary account under the library's build-time base folder: the only
// place where the context job looks. Removed afterwards with every folder
// that had to be created for it.
class ContextAccount {
 public:
  ContextAccount(std::string account, bool keep) : account_(std::move(account)), keep_(keep) {}
  ~ContextAccount() { remove(); }
  // Removes the account and the folders made for it, unless kept.
  void remove() {
    std::lock_guard lock(mutex_);  // the interrupt watcher may call it too
    if (keep_ || !used_) return;
    std::error_code ec;
    fs::remove_all(account_folder(), ec);
    // Only folders that are empty now, so that nothing of anybody else goes.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
      if (*it != account_folder()) fs::remove(*it, ec);
  }
  ContextAccount(const ContextAccount&) = delete;
  ContextAccount& operator=(const ContextAccount&) = delete;

  const std::string& name() const { return account_; }
  fs::path folder() const { return context_folder(account_, kLibrary); }
  fs::path account_folder() const {
    return context::account_folder(base_folder(), account_);
  }

  // Creates the folders; false, with the reason, when they cannot be made
  // or written.
  bool create(std::string* why) {
    std::lock_guard lock(mutex_);
    used_ = true;
    fs::path path;
    for (const auto& part : folder()) {
      if (part.empty()) continue;
      path /= part;
      std::error_code ec;
      if (fs::is_directory(path, ec)) continue;
      if (!fs::create_directory(path, ec)) {
        *why = path.string() + ": " + (ec ? ec.message() : "not a folder");
        return false;
      }
      created_.push_back(path);
    }
    if (::access(folder().c_str(), W_OK) != 0) {
      *why = system_error_text(folder().string());
      return false;
    }
    return true;
  }

 private:
  std::string account_;
  bool keep_;
  bool used_ = false;
  std::vector<fs::path> created_;
  std::mutex mutex_;
};

// --- output ------------------------------------------------------------------

class Stopwatch {
 public:
  // Seconds since the last lap, as "(1.2 s)".
  std::string lap() {
    auto now = std::chrono::steady_clock::now();
    std::chrono::duration<double> took = now - last_;
    last_ = now;
    char text[32];
    std::snprintf(text, sizeof text, "(%.1f s)", took.count());
    return text;
  }
  double total() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_ = start_;
};

void say_timed(const char* step, const std::string& text, const std::string& took) {
  std::string name(step);
  name.resize(std::max<std::size_t>(name.size(), 9), ' ');
  print_out(name + " " + text + " " + took + "\n");
}

void say(Stopwatch& clock, const char* step, const std::string& text) { say_timed(step, text, clock.lap()); }

std::string plural(std::int64_t n, const char* word) {
  return group_digits(n) + " " + word + (n == 1 ? "" : "s");
}

std::string trimmed_last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// A file of the demo's folder, through the tool's one output policy.
void write_text(const fs::path& path, std::string_view text) {
  ToolOutput out(path.string());
  out.write(text.data(), text.size());
  out.commit();
}

void copy_into(const fs::path& from, const fs::path& to) {
  ToolOutput out(to.string());
  std::ifstream in(from, std::ios::binary);
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) out.write(block, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw Failure(system_error_text(from.string()));
  out.commit();
}

fs::path make_out_folder(const Args& args) {
  if (args.has("out")) {
    fs::path out = fs::absolute(std::string(args.text("out")));
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) throw Failure(out.string() + ": " + ec.message());
    return out;
  }
  std::string pattern = (fs::temp_directory_path() / "graph-korvish-demo.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw Failure(system_error_text(pattern));
  return pattern;
}

std::string sample_folder(const Args& args, const std::string& scripts) {
  if (args.has("sample")) return std::string(args.text("sample"));
  std::string script = scripts + "/fetch-sample.sh";
  ProcessResult fetched = run_process({script, "--print-dir"});
  if (fetched.status != 0)
    throw Failure(script + " failed with status " + std::to_string(fetched.status));
  return trimmed_last_line(fetched.out);
}

bool print_neighbours(const std::string& graph, const std::string& word) {
  std::string table;
  std::size_t rows = 0;
  neighbours_table(graph, word, kShownNeighbours,
                   [&](std::string_view line) { table.append("  ").append(line).push_back('\n'); }, &rows);
  if (rows == 0) return false;
  print_out("\nneighbours of '" + word + "':\n" + table);
  return true;
}


// The scripts the demo runs: beside an installed tool
// (<prefix>/bin/graph-korvish and <prefix>/share/graph_korvish/scripts),
// else in the source tree the tool was built from.
std::string scripts_folder(const Args& args) {
  if (args.has("scripts")) return std::string(args.text("scripts"));
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = (exe.parent_path() / GK_INSTALLED_SCRIPTS).lexically_normal();
    if (::access((installed / "test-server.sh").c_str(), X_OK) == 0) return installed.string();
  }
  return GK_SCRIPTS_DIR;
}

// What the demo works with, from its options.
struct DemoSettings {
  bool progress, keep;
  std::size_t files;
  std::int32_t words;
  std::string scripts, server_script, sample;
  fs::path out;
};

DemoSettings demo_settings(const Args& args) {
  DemoSettings d;
  d.progress = progress_wanted(STDERR_FILENO, args.flag("quiet"));
  d.keep = args.flag("keep");
  d.files = static_cast<std::size_t>(args.integer("files", 0, 1'000'000));
  d.words = args.int32("words", 1, kMatrixRows);
  d.scripts = scripts_folder(args);
  d.server_script = d.scripts + "/test-server.sh";
  if (::access(d.server_script.c_str(), X_OK) != 0)
    throw Failure(system_error_text(d.server_script) + " (give the scripts folder with --scripts)");
  d.sample = sample_folder(args, d.scripts);
  d.out = make_out_folder(args);
  return d;
}

// One run of the demo: each step reads what the ones before it made.
struct Demo {
  explicit Demo(DemoSettings settings) : set(std::move(settings)) {}
  DemoSettings set;
  Stopwatch clock;
  std::string uri;
  ExtractJob extract;
  // The bow step: the single-corpus job in a second process, beside the
  // steps from extract to heatmap (see start_bow_step).
  ExtractJob single;
  BackgroundProcess bow;
  std::chrono::steady_clock::time_point bow_started;
  gk::tools::SampleLoad bow_loaded;
  std::string bow_error;     // why the load or the start failed
  std::jthread bow_load;     // loads its collection, then starts bow; after bow, so joined before it goes
  std::string context_skipped;  // why the context step cannot run, if it cannot
  std::int32_t corpus_files = 0;
  fs::path vocabulary;
  std::int32_t vocabulary_count = 0;
  std::vector<std::string> top;  // the most frequent words, for the heat map and the neighbours shown
  GraphJob graph;
  fs::path report_page;
};

void load_the_sample(Demo& d) {
  gk::tools::SampleLoad loaded;
  std::string error;
  if (!gk::tools::load_sample(d.uri, kDb, kCollection, d.set.sample, d.set.files, &loaded, &error))
    throw Failure("loading the sample: " + error);
  say(d.clock, "sample", plural(loaded.documents, "document") + " from " + plural(loaded.files, "file") + " of " +
                             d.set.sample + " into " + kDb + "." + kCollection);
}

// As every database command of the tool: a stalled server costs 30 s at most.
constexpr int kTimeoutSeconds = 30;

// The stop words and both extraction jobs, the main one and the bow step's.
void prepare_extraction(Demo& d) {
  const fs::path stop_words = d.set.out / "stop_words.txt";
  write_text(stop_words, bundled::kStopWordsEn);  // the extractions' default list
  d.extract.db = kDb;
  d.extract.collection = kCollection;
  d.extract.uri = with_timeouts(d.uri, kTimeoutSeconds * 1000);
  d.extract.stop_words = stop_words.string();
  d.extract.corpus_prefix = (d.set.out / "corpus" / "c_").string();
  d.single = d.extract;
  d.single.kind = ExtractJob::Kind::single;
  d.single.collection = kFilesCollection;
  d.single.corpus_prefix = (d.set.out / "sample" / "s_").string();
}

// The context job's sample is one corpus without markers, which the
// single-corpus job makes (markers would count as context words). It runs
// beside the steps from extract to heatmap: as this tool's extract-single
// command in a second process, since the library takes one call at a time
// in a process. It starts only when the context step can run.
//
// The main extraction needs a paragraph a document for its markers; this job
// writes none, so it reads the same text a file a document, which gives it
// the same corpus for a thirtieth of the server's work. A thread of the demo
// loads that collection (one connection, in file order, the order the job
// reads it in) while the main extraction reads, then starts the job.
void start_bow_step(Demo& d, ContextAccount& account) {
  if (!account.create(&d.context_skipped)) return;
  fs::create_directories(d.set.out / "sample");
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw Failure("/proc/self/exe: " + ec.message());
  d.bow_started = std::chrono::steady_clock::now();
  d.bow_load = std::jthread([&d, self] {
    std::string error;
    if (!gk::tools::load_sample(d.uri, kDb, kFilesCollection, d.set.sample, d.set.files, &d.bow_loaded, &error,
                                gk::tools::SampleShape::files)) {
      d.bow_error = "loading the sample a file a document: " + error;
      return;
    }
    try {
      d.bow.start({self.string(), d.single.command_name(), "--db", d.single.db, "--collection",
                   d.single.collection, "--uri", d.uri, "--timeout", std::to_string(kTimeoutSeconds),
                   "--stop-words", d.single.stop_words, "--corpus-prefix", d.single.corpus_prefix});
    } catch (const std::exception& e) {
      d.bow_error = e.what();
    }
  });
}

void extract_step(Demo& d) {
  const ExtractOutcome extracted = run_extract(d.extract, d.set.progress);
  d.corpus_files = extracted.files;
  say(d.clock, "extract", extraction_summary(d.extract, extracted));
}

void vocab_step(Demo& d) {
  d.vocabulary = d.set.out / "vocabulary.txt";
  const VocabularyOutcome counted =
      write_vocabulary({{}, d.extract.corpus_prefix, d.corpus_files}, d.set.words, d.vocabulary.string());
  if (counted.words == 0) throw Failure("the corpus files hold no token");
  d.vocabulary_count = counted.words;
  d.top = read_word_list(d.vocabulary.string(), kHeatmapWords);
  say(d.clock, "vocab", plural(d.vocabulary_count, "word") + " of " + group_digits(counted.distinct) +
                            " distinct, from " + plural(counted.tokens, "token item") + ", " + d.vocabulary.string());
}

void graph_step(Demo& d) {
  d.graph.corpus = d.extract.corpus_prefix;
  d.graph.file_count = d.corpus_files;
  d.graph.vocabulary = d.vocabulary.string();
  d.graph.graph = (d.set.out / "graph.txt").string();
  d.graph.vocabulary_count = d.vocabulary_count;
  d.graph.row_limit = std::min(d.vocabulary_count + 1, kMatrixRows);
  const std::optional<PrivateFile> padded = list_every_word(d.graph);
  run_graph(d.graph, d.set.progress);
  say(d.clock, "graph", plural(d.graph.row_limit - 1, "line") + ", " + d.graph.graph);
}

// The heat map of the matrix the graph job left in this process.
void heatmap_step(Demo& d) {
  const std::size_t k = d.top.size();
  const fs::path heatmap = d.set.out / "heatmap.png";
  HeatmapStyle style;
  style.cell = kHeatmapCell;
  style.title = heatmap_title(d.graph.graph, "matrix", k, Order::vocabulary);
  render_heatmap(block_from_matrix(d.top, k), style, heatmap.string());
  say(d.clock, "heatmap",
      std::to_string(k) + " x " + std::to_string(k) + " most frequent words, " + heatmap.string());
}

// The end of the bow step: what its process said, and its own time.
void finish_bow_step(Demo& d) {
  if (d.bow_load.joinable()) d.bow_load.join();
  if (!d.bow_error.empty()) throw Failure("bow: " + d.bow_error);
  const ProcessResult sampled = d.bow.finish();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - d.bow_started;
  if (!sampled.err.empty()) {
    std::fflush(stdout);
    write_all(STDERR_FILENO, sampled.err.data(), sampled.err.size());
  }
  if (sampled.status != 0)
    throw Failure("bow: " + std::string(kToolName) + " " + d.single.command_name() + " failed with status " +
                  std::to_string(sampled.status));
  char text[48];
  std::snprintf(text, sizeof text, "(%.1f s, beside extract)", took.count());
  d.clock.lap();
  say_timed("bow",
            plural(d.bow_loaded.documents, "document") + " (a file each) into " + kDb + "." + kFilesCollection +
                ", then " + trimmed_last_line(sampled.out),
            text);
}

void context_step(Demo& d, ContextAccount& account) {
  if (!d.context_skipped.empty()) {
    say(d.clock, "context", "skipped: the library's base folder " + std::string(base_folder()) +
                                " cannot be written (" + d.context_skipped + ")");
    return;
  }
  finish_bow_step(d);
  const ExtractJob& single = d.single;
  copy_into(d.vocabulary, account.folder() / context::kVocabularyFile);
  copy_into(single.corpus_file(0), account.folder() / context::kSampleFile);
  // The job takes the item count as given; a sample holds as many as it holds.
  std::int64_t items = 0;
  for_each_list_item(single.corpus_file(0), [&](std::string_view, bool) { return ++items < kWholeFile; });
  ContextJob context{account.name(), kLibrary, static_cast<std::int32_t>(items), d.vocabulary_count};
  const std::int32_t used = run_context(context);
  const fs::path table = d.set.out / "context_table.txt";
  copy_into(account.folder() / context::kTableFile, table);
  say(d.clock, "context", plural(used, "sample item") + " of " + (account.folder() / context::kSampleFile).string() +
                              ", " + table.string());
}

// The page to explore it all, from the files just written.
void report_step(Demo& d) {
  ReportSources report;
  report.graph = d.graph.graph;
  report.vocabulary = d.vocabulary.string();
  if (fs::exists(d.set.out / "context_table.txt")) report.context = (d.set.out / "context_table.txt").string();
  report.command = this_command_line();
  d.report_page = d.set.out / "report.html";
  const ReportFacts facts = write_report(report, d.report_page.string());
  say(d.clock, "report", plural(static_cast<std::int64_t>(facts.words), "searchable word") + ", " +
                             human_bytes(facts.bytes) + ", " + d.report_page.string());
}

void show_neighbours(const Demo& d) {
  bool shown = false;
  for (const char* word : kCommonWords) shown = print_neighbours(d.graph.graph, word) || shown;
  for (std::size_t i = 0; !shown && i < std::min<std::size_t>(3, d.top.size()); ++i)
    print_neighbours(d.graph.graph, d.top[i]);
  print_out("\n");
}

void stop_the_server(Demo& d, DemoServer& server, const ContextAccount& account) {
  if (!server.stop()) throw Failure(d.set.server_script + " stop failed");
  if (!d.set.keep) fs::remove_all(d.set.out / "server");
  say(d.clock, "server", "stopped" + std::string(d.set.keep ? ", its folder kept" : ", its folder removed") +
                             " (was " + d.uri + ")");
  if (d.set.keep)
    say(d.clock, "kept", "the server's folder " + (d.set.out / "server").string() +
                             " and the context account folder " + account.account_folder().string());
}

void list_files(const Demo& d) {
  const fs::path& out = d.set.out;
  std::string listing = "\nfiles in " + out.string() + "/:\n";
  std::vector<fs::path> made = {d.report_page};  // first: the file to open
  for (std::int32_t m = 0; m < d.corpus_files; ++m) made.emplace_back(d.extract.corpus_file(m));
  for (const char* name : {"stop_words.txt", "vocabulary.txt", "graph.txt", "heatmap.png", "sample/s_bow.txt",
                           "context_table.txt"})
    if (fs::exists(out / name)) made.push_back(out / name);
  for (const auto& path : made) {
    char line[512];
    std::snprintf(line, sizeof line, "  %-22s %s\n", fs::relative(path, out).c_str(),
                  human_bytes(fs::file_size(path)).c_str());
    listing += line;
  }
  char done[64];
  std::snprintf(done, sizeof done, "done in %.1f s\n", d.clock.total());
  print_out(listing + done);
}

int run(const Args& args) {
  Demo d(demo_settings(args));
  fs::create_directories(d.set.out / "corpus");
  print_out("graph-korvish demo: files go to " + d.set.out.string() + "/\n");

  DriverLogFilter driver_log;
  DemoServer server(d.set.server_script, d.set.out / "server");
  ContextAccount account("demo-" + std::to_string(::getpid()), d.set.keep);
  // Ctrl-C or a kill: the server goes (it runs in the background, where the
  // terminal's SIGINT does not reach it), so does the account unless kept,
  // and the line says where everything is.
  InterruptCleanup stop_all([&] {
    d.bow.kill();
    server.stop();
    account.remove();
    if (!d.set.keep) {
      std::error_code ec;
      fs::remove_all(d.set.out / "server", ec);
    }
  });
  InterruptNote where([&] {
    std::string line = "the demo's server is stopped; the files so far are in " + d.set.out.string() + "/";
    if (d.set.keep)
      line += "; kept: the server's folder " + (d.set.out / "server").string() + " and the context account folder " +
              account.account_folder().string();
    return line;
  });
  // The server outlives the script that starts it; as its reaper the demo
  // can wait for it to end.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  d.uri = server.start();
  say(d.clock, "server", d.uri + " in " + (d.set.out / "server").string() + " (scripts in " + d.set.scripts + ")");

  load_the_sample(d);
  prepare_extraction(d);
  start_bow_step(d, account);
  extract_step(d);
  vocab_step(d);
  graph_step(d);
  heatmap_step(d);
  context_step(d, account);
  report_step(d);
  show_neighbours(d);
  stop_the_server(d, server, account);
  list_files(d);
  return 0;
}

}  // namespace

constexpr Command kDemoCommand{
    "demo", "Run the whole text side on the Brown sample against a private server", "", 0, 0,
    kOptions, "", run, details};

}  // namespace gk::cli
