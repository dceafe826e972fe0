#include "demo.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "commands.h"
#include "common/unique_fd.h"
#include "connection.h"
#include "context/layout.h"
#include "corpus_files.h"
#include "graph_file_reader.h"
#include "heatmap.h"
#include "interrupt.h"
#include "jobs.h"
#include "progress.h"
#include "report.h"
#include "sample_loader.h"
#include "subprocess.h"
#include "tool_output.h"
#include "vocab.h"

namespace fs = std::filesystem;

namespace gk::cli {

namespace {

constexpr const char* kDb = "graph_korvish_demo";
constexpr const char* kCollection = "blocks";
constexpr const char* kLibrary = "brown";
constexpr std::size_t kHeatmapWords = 60;
constexpr std::uint32_t kHeatmapCell = 12;
constexpr std::size_t kShownNeighbours = 5;
constexpr const char* kCommonWords[] = {"jury", "government", "time"};

// Function words, which would otherwise crowd every list of neighbours. One
// letter words are no clean tokens and need no place here.
constexpr const char kStopWords[] =
    "the,of,and,to,in,that,is,was,he,for,it,with,as,his,on,be,at,by,this,had,not,are,but,from,or,"
    "have,an,they,which,one,you,were,her,all,she,there,would,their,we,him,been,has,when,who,will,"
    "no,if,out,so,said,what,up,its,about,into,than,them,can,only,other,some,could,these,may,then,"
    "do,any,my,now,such,our,over,me,even,most,after,also,did,many,before,must,through,where,much,"
    "your,should,because,each,just,those,how,too,very,own,here,between,both,being,under,never,"
    "same,another,while,might,us,off,since,against,upon,does,yet,am,shall,again,why,whether,";

// --- the private server ------------------------------------------------------

// FerretDB in a folder of its own through scripts/test-server.sh; stopped by
// stop() or, whatever happens, by the destructor.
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

  // The server's URI.
  std::string start() {
    running_ = true;  // from here on a stop is due, even after a failed start
    ProcessResult started = run_process({script_, "start", folder_.string()});
    if (started.status != 0)
      throw Failure(script_ + " start failed with status " + std::to_string(started.status));
    std::string out = started.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    uri_ = out.substr(out.rfind('\n') + 1);  // npos + 1 is 0: a single line
    if (uri_.rfind("mongodb://", 0) != 0) throw Failure(script_ + " start printed no URI");
    return uri_;
  }

  // For the interrupt watcher: the script stops whatever it started, once
  // or twice, from any thread.
  void stop_now() const { run_process({script_, "stop", folder_.string()}); }

  bool stop() {
    if (!running_) return true;
    running_ = false;
    return run_process({script_, "stop", folder_.string()}).status == 0;
  }

 private:
  std::string script_;
  fs::path folder_;
  std::string uri_;
  bool running_ = false;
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

void say(Stopwatch& clock, const char* step, const std::string& text) {
  std::string name(step);
  name.resize(std::max<std::size_t>(name.size(), 9), ' ');
  print_out(name + " " + text + " " + clock.lap() + "\n");
}

std::string plural(std::int64_t n, const char* word) {
  return group_digits(n) + " " + word + (n == 1 ? "" : "s");
}

std::string trimmed_last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw Failure(system_error_text(path.string()));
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

}  // namespace

int run_demo(const Args& args) {
  Stopwatch clock;
  const bool progress = progress_wanted(STDERR_FILENO, args.flag("quiet"));
  const bool keep = args.flag("keep");
  const auto files = static_cast<std::size_t>(args.integer("files", 0, 1'000'000));
  const std::int32_t words = args.int32("words", 1, kMatrixRows);
  const std::string scripts = scripts_folder(args);
  const std::string server_script = scripts + "/test-server.sh";
  if (::access(server_script.c_str(), X_OK) != 0)
    throw Failure(system_error_text(server_script) + " (give the scripts folder with --scripts)");

  const std::string sample = sample_folder(args, scripts);
  const fs::path out = make_out_folder(args);
  const fs::path corpus = out / "corpus";
  fs::create_directories(corpus);
  print_out("graph-korvish demo: files go to " + out.string() + "/\n");

  DriverLogFilter driver_log;
  DemoServer server(server_script, out / "server");
  ContextAccount account("demo-" + std::to_string(::getpid()), keep);
  // Ctrl-C or a kill: the server goes (it runs in the background, where the
  // terminal's SIGINT does not reach it), so does the account unless kept,
  // and the line says where everything is.
  InterruptCleanup stop_all([&] {
    server.stop_now();
    account.remove();
    if (!keep) {
      std::error_code ec;
      fs::remove_all(out / "server", ec);
    }
  });
  InterruptNote where([&] {
    std::string line = "the demo's server is stopped; the files so far are in " + out.string() + "/";
    if (keep)
      line += "; kept: the server's folder " + (out / "server").string() + " and the context account folder " +
              account.account_folder().string();
    return line;
  });
  const std::string uri = server.start();
  say(clock, "server", uri + " in " + (out / "server").string() + " (scripts in " + scripts + ")");

  gk::tools::SampleLoad loaded;
  std::string error;
  if (!gk::tools::load_sample(uri, kDb, kCollection, sample, files, &loaded, &error))
    throw Failure("loading the sample: " + error);
  say(clock, "sample", plural(loaded.documents, "document") + " from " +
                           plural(loaded.files, "file") + " of " + sample + " into " + kDb + "." +
                           kCollection);

  // extract
  const fs::path stop_words = out / "stop_words.txt";
  write_text(stop_words, kStopWords);
  ExtractJob extract;
  extract.db = kDb;
  extract.collection = kCollection;
  // As every database command of the tool: a stalled server costs 30 s at most.
  extract.uri = with_timeouts(uri, 30'000);
  extract.stop_words = stop_words.string();
  extract.corpus_prefix = (corpus / "c_").string();
  ExtractOutcome extracted = run_extract(extract, progress);
  const std::int32_t corpus_files = extracted.files;
  say(clock, "extract", extraction_summary(extract, extracted));

  // vocab
  std::vector<std::string> corpus_paths;
  for (std::int32_t m = 0; m < corpus_files; ++m) corpus_paths.push_back(extract.corpus_file(m));
  const fs::path vocabulary = out / "vocabulary.txt";
  const VocabularyOutcome counted = write_vocabulary(corpus_paths, words, vocabulary.string());
  if (counted.words == 0) throw Failure("the corpus files hold no token");
  const std::int32_t vocabulary_count = counted.words;
  // The most frequent words, for the heat map and the neighbours shown.
  const std::vector<std::string> top = read_word_list(vocabulary.string(), kHeatmapWords);
  say(clock, "vocab", plural(vocabulary_count, "word") + " of " + group_digits(counted.distinct) +
                          " distinct, from " + plural(counted.tokens, "token item") + ", " +
                          vocabulary.string());

  // graph
  GraphJob graph;
  graph.corpus = extract.corpus_prefix;
  graph.file_count = corpus_files;
  graph.vocabulary = vocabulary.string();
  graph.graph = (out / "graph.txt").string();
  graph.vocabulary_count = vocabulary_count;
  graph.row_limit = std::min(vocabulary_count + 1, kMatrixRows);
  graph.column_limit = std::min(vocabulary_count, kMatrixColumns);
  run_graph(graph, progress);
  say(clock, "graph", plural(graph.row_limit - 1, "line") + ", " + graph.graph);

  // heat map of the matrix the graph job left
  const std::size_t k = top.size();
  const fs::path heatmap = out / "heatmap.png";
  HeatmapStyle heatmap_style;
  heatmap_style.cell = kHeatmapCell;
  heatmap_style.title = heatmap_title(graph.graph, "matrix", k, Order::vocabulary);
  render_heatmap(block_from_matrix(top, k), heatmap_style, heatmap.string());
  say(clock, "heatmap", std::to_string(k) + " x " + std::to_string(k) + " most frequent words, " +
                            heatmap.string());

  // context: its sample is one corpus without markers, which the
  // single-corpus job makes (markers would count as context words)
  std::string why;
  if (account.create(&why)) {
    ExtractJob single = extract;
    single.kind = ExtractJob::Kind::single;
    single.corpus_prefix = (out / "sample" / "s_").string();
    fs::create_directories(out / "sample");
    ExtractOutcome sampled = run_extract(single, progress);
    say(clock, "bow", extraction_summary(single, sampled));
    fs::copy_file(vocabulary, account.folder() / "most_common_words.txt",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(single.corpus_file(0), account.folder() / "bow0.txt", fs::copy_options::overwrite_existing);
    // The job takes the item count as given; a sample holds as many as it holds.
    std::int64_t items = 0;
    for_each_list_item(single.corpus_file(0), [&](std::string_view, bool) { return ++items < kWholeFile; });
    ContextJob context{account.name(), kLibrary, static_cast<std::int32_t>(items), vocabulary_count};
    std::int32_t used = run_context(context);
    const fs::path table = out / "context_table.txt";
    fs::copy_file(account.folder() / "bg.txt", table, fs::copy_options::overwrite_existing);
    say(clock, "context", plural(used, "sample item") + " of " + account.folder().string() +
                              "bow0.txt, " + table.string());
  } else {
    say(clock, "context", "skipped: the library's base folder " + std::string(base_folder()) +
                              " cannot be written (" + why + ")");
  }

  // report: the page to explore it all, from the files just written
  ReportSources report;
  report.graph = graph.graph;
  report.vocabulary = vocabulary.string();
  if (fs::exists(out / "context_table.txt")) report.context = (out / "context_table.txt").string();
  report.command = this_command_line();
  const fs::path report_page = out / "report.html";
  ReportFacts facts = write_report(report, report_page.string());
  say(clock, "report", plural(static_cast<std::int64_t>(facts.words), "searchable word") + ", " +
                           human_bytes(facts.bytes) + ", " + report_page.string());

  bool shown = false;
  for (const char* word : kCommonWords) shown = print_neighbours(graph.graph, word) || shown;
  for (std::size_t i = 0; !shown && i < std::min<std::size_t>(3, top.size()); ++i)
    print_neighbours(graph.graph, top[i]);
  print_out("\n");

  if (!server.stop()) throw Failure(server_script + " stop failed");
  if (!keep) fs::remove_all(out / "server");
  say(clock, "server", "stopped" + std::string(keep ? ", its folder kept" : ", its folder removed") +
                           " (was " + uri + ")");
  if (keep)
    say(clock, "kept", "the server's folder " + (out / "server").string() + " and the context account folder " +
                           account.account_folder().string());

  std::string listing = "\nfiles in " + out.string() + "/:\n";
  std::vector<fs::path> made = {report_page};  // first: the file to open
  for (std::int32_t m = 0; m < corpus_files; ++m) made.emplace_back(extract.corpus_file(m));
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
  std::snprintf(done, sizeof done, "done in %.1f s\n", clock.total());
  print_out(listing + done);
  return 0;
}

}  // namespace gk::cli
