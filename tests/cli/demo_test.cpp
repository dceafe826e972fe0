// graph-korvish demo end to end on a slice of the Brown sample: every file it
// promises, and a server that is stopped whether the demo succeeds or fails.
// With it the context command, which also works under the build's base folder.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "png_read.h"
#include "context/layout.h"
#include "run_tool.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using gk::testing::read_file;
using gk::testing::run_tool;
using gk::testing::TempDir;

fs::path cache_dir() {
  if (const char* cache = std::getenv("GRAPH_KORVISH_CACHE"); cache && *cache) return cache;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/root") / ".cache" / "graph_korvish";
}

// The demo needs the server binary and the sample; both come from scripts
// that the test suite's set-up runs.
bool demo_can_run(std::string* why) {
  if (!fs::exists(cache_dir() / "bin" / "ferretdb")) {
    *why = "no FerretDB: run scripts/install-ferretdb.sh";
    return false;
  }
  if (!fs::exists(cache_dir() / "brown" / ".complete")) {
    *why = "no sample: run scripts/fetch-sample.sh";
    return false;
  }
  return true;
}

std::vector<std::string> items(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The port of the server line "server    mongodb://127.0.0.1:PORT/ in ...".
int server_port(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"(\nserver +mongodb://127\.0\.0\.1:(\d+)/ in )")))
    return -1;
  return std::stoi(m[1]);
}

// The processes whose command line names path, as "pid: command line"
// lines: the demo's server names its folder (OUT/server/db, OUT/server/state),
// the bow step's process the demo's files. A zombie names nothing.
std::string processes_naming(const fs::path& path) {
  std::string found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read plainly: a process that ends meanwhile makes the read fail (ESRCH),
    // which a stream would throw.
    std::string cmdline;
    const int fd = ::open((it->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    char block[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, block, sizeof block)) > 0;) cmdline.append(block, n);
    if (fd >= 0) ::close(fd);
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(path.string()) != std::string::npos) found += pid + ": " + cmdline + "\n";
  }
  return found;
}

bool port_open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return open;
}

TEST(Demo, OnASliceWritesEveryFileItPromisesAndStopsItsServer) {
  std::string why;
  if (!demo_can_run(&why)) GTEST_SKIP() << why;
  TempDir dir;
  const fs::path out = dir.path() / "out";
  const bool base_existed = fs::exists(GK_BASE_FOLDER);

  auto demo = run_tool({"demo", "--files", "3", "--words", "300", "--out", out.string()});
  ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
  EXPECT_EQ(demo.out.rfind("graph-korvish demo: files go to " + out.string() + "/\n", 0), 0u)
      << demo.out;

  // Corpus: the first three files of the sample, one document each.
  std::string corpus = read_file(out / "corpus" / "c_0.txt");
  EXPECT_EQ(corpus.rfind("<doc_id=1>,[block_id=1],", 0), 0u) << corpus.substr(0, 80);
  EXPECT_NE(corpus.find("<doc_id=3>,"), std::string::npos);
  EXPECT_EQ(corpus.find("<doc_id=4>,"), std::string::npos);
  EXPECT_FALSE(fs::exists(out / "corpus" / "c_1.txt"));

  // Vocabulary and graph file: one line per vocabulary word, in its order.
  auto vocabulary = items(read_file(out / "vocabulary.txt"));
  ASSERT_EQ(vocabulary.size(), 300u);
  auto graph = lines(read_file(out / "graph.txt"));
  ASSERT_EQ(graph.size(), 300u);
  for (std::size_t i = 0; i < graph.size(); ++i)
    ASSERT_EQ(graph[i].rfind(vocabulary[i] + ",<START>,", 0), 0u) << graph[i];
  EXPECT_NE(demo.out.find("\nneighbours of 'jury':\n"), std::string::npos) << demo.out;

  auto png = gk::testing::read_png(out / "heatmap.png");
  ASSERT_TRUE(png.ok);
  EXPECT_GT(png.width, 720u);  // the 60 most frequent words, 12 pixels a cell, and labels
  EXPECT_GT(png.height, 720u);
  EXPECT_EQ(png.at(0, 0), (std::array<int, 3>{255, 255, 255}));  // the margin

  // The report comes first in the list of files, and holds the graph's words.
  EXPECT_NE(demo.out.find("\nfiles in " + out.string() + "/:\n  report.html "), std::string::npos)
      << demo.out;
  std::string report = read_file(out / "report.html");
  EXPECT_EQ(report.rfind("<!doctype html>", 0), 0u);
  EXPECT_NE(report.find("\"" + vocabulary[0] + "\""), std::string::npos);

  // Context table: in the base folder when it can be written, else skipped.
  std::smatch context;
  if (std::regex_search(demo.out, context, std::regex(R"(\ncontext +skipped: [^\n]+\n)"))) {
    EXPECT_FALSE(fs::exists(out / "context_table.txt"));
  } else {
    ASSERT_TRUE(std::regex_search(demo.out, context,
                                  std::regex(R"(\ncontext +[0-9,]+ sample items of (\S+)/brown/datasets/ds1_core/bow0\.txt, )")))
        << demo.out;
    auto table = lines(read_file(out / "context_table.txt"));
    ASSERT_EQ(table.size(), 300u);
    for (std::size_t i = 0; i < table.size(); ++i) {
      ASSERT_EQ(table[i].rfind(vocabulary[i] + ",<START>,", 0), 0u) << table[i];
      // The sample comes from the single-corpus job: no marker is anybody's
      // neighbour.
      ASSERT_EQ(table[i].find(",["), std::string::npos) << table[i];
      ASSERT_EQ(table[i].find(",<doc_id="), std::string::npos) << table[i];
    }
    const std::string sample = read_file(out / "sample" / "s_bow.txt");
    EXPECT_TRUE(std::regex_search(demo.out, std::regex("\nbow +3 documents \\(a file each\\) into graph_korvish_demo\\.files, then [0-9,]+ token items written to " +
                                                       (out / "sample" / "s_bow.txt").string() +
                                                       R"( \([0-9.]+ s, beside extract\)\n)")))
        << demo.out;
    EXPECT_EQ(sample.rfind("test,", 0), 0u);
    EXPECT_EQ(sample.find('['), std::string::npos);
    EXPECT_EQ(sample.find('<'), std::string::npos);
    // The temporary account is gone, and the base folder is as it was.
    EXPECT_FALSE(fs::exists(context[1].str())) << context[1];
    EXPECT_EQ(fs::exists(GK_BASE_FOLDER), base_existed);
  }

  int port = server_port(demo.out);
  ASSERT_GT(port, 0) << demo.out;
  EXPECT_FALSE(port_open(port));
  EXPECT_EQ(processes_naming(out), "");
  EXPECT_FALSE(fs::exists(out / "server"));
  EXPECT_NE(demo.out.find("\nserver    stopped, its folder removed (was mongodb://127.0.0.1:" +
                          std::to_string(port) + "/)"),
            std::string::npos)
      << demo.out;
}

TEST(Demo, StopsItsServerWhenAStepFails) {
  std::string why;
  if (!demo_can_run(&why)) GTEST_SKIP() << why;
  TempDir dir;
  const fs::path out = dir.path() / "out";
  const fs::path sample = dir.path() / "no-sample";
  auto demo = run_tool({"demo", "--sample", sample.string(), "--out", out.string()});
  EXPECT_EQ(demo.status, 1);
  EXPECT_TRUE(demo.err.ends_with("graph-korvish demo: loading the sample: " + sample.string() +
                                 "/files.txt: No such file or directory\n"))
      << demo.err;
  int port = server_port(demo.out);
  ASSERT_GT(port, 0) << demo.out;
  EXPECT_FALSE(port_open(port));
  EXPECT_EQ(processes_naming(out), "");
  EXPECT_FALSE(fs::exists(out / "server" / "pid"));  // the script's stop removes it
}

// Everything a stopped demo leaves: no process of it (its server, the bow
// step's process), and a line naming its folder; with --keep it names what
// it kept too. Stopped once its server runs, and once the bow step's
// process runs beside the extraction.
TEST(Demo, InterruptedItStopsItsServerAndSaysWhereItsFilesAre) {
  std::string why;
  if (!demo_can_run(&why)) GTEST_SKIP() << why;
  struct Case {
    bool keep;
    const char* files;
    bool during_bow;  // else as soon as the server runs
  };
  for (const Case& c : {Case{false, "3", false}, Case{true, "3", false}, Case{false, "200", true}}) {
    SCOPED_TRACE(std::string(c.keep ? "--keep" : "") + (c.during_bow ? " during bow" : ""));
    TempDir dir;
    const fs::path out = dir.path() / "out";
    std::vector<std::string> args = {"demo", "--files", c.files, "--words", "300", "--out", out.string()};
    if (c.keep) args.push_back("--keep");
    gk::testing::RunningTool demo(args);
    int port = -1;
    ASSERT_TRUE(gk::testing::eventually([&] { return (port = server_port(demo.output_so_far())) > 0; }));
    if (c.during_bow)
      ASSERT_TRUE(gk::testing::eventually(
          [&] { return processes_naming(out / "sample").find(" extract-single ") != std::string::npos; }))
          << demo.output_so_far();
    demo.signal(SIGINT);
    auto done = demo.wait();
    EXPECT_EQ(done.status, 130) << done.out << done.err;
    std::string line = "the demo's server is stopped; the files so far are in " + out.string() + "/";
    if (c.keep) {
      std::smatch account;
      ASSERT_TRUE(std::regex_search(done.err, account, std::regex("the context account folder (\\S+)\n")))
          << done.err;
      line += "; kept: the server's folder " + (out / "server").string() + " and the context account folder " +
              account[1].str();
      EXPECT_EQ(account[1].str().rfind(std::string(GK_BASE_FOLDER) + "accounts/main_accounts/demo-", 0), 0u);
      std::error_code ec;
      fs::remove_all(account[1].str(), ec);
    }
    EXPECT_TRUE(done.err.starts_with("graph-korvish demo: interrupted (SIGINT): ")) << done.err;
    EXPECT_TRUE(done.err.ends_with(line + "\n")) << done.err;
    EXPECT_EQ(std::count(done.err.begin(), done.err.end(), '\n'), 1) << done.err;
    EXPECT_FALSE(port_open(port));
    EXPECT_EQ(processes_naming(out), "");
    EXPECT_EQ(fs::exists(out / "server"), c.keep);
  }
}

// The server is killed, not shut down: a kept folder still holds the
// collection whole, and a server started on it serves the same corpus.
TEST(Demo, AKeptServerFolderServesTheSampleAgain) {
  std::string why;
  if (!demo_can_run(&why)) GTEST_SKIP() << why;
  TempDir dir;
  const fs::path out = dir.path() / "out";
  auto demo = run_tool({"demo", "--files", "4", "--words", "50", "--keep", "--out", out.string()});
  ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
  std::smatch account;
  ASSERT_TRUE(std::regex_search(demo.out, account, std::regex(" and the context account folder (\\S+) \\(")))
      << demo.out;
  std::error_code ec;
  fs::remove_all(account[1].str(), ec);
  EXPECT_EQ(processes_naming(out), "");

  const std::string script = std::string(GK_SOURCE_DIR) + "/scripts/test-server.sh";
  const std::string start = script + " start " + (out / "server").string() + " >/dev/null";
  ASSERT_EQ(std::system(start.c_str()), 0) << start;
  const std::string uri = read_file(out / "server" / "uri");
  auto again = run_tool({"extract", "--db", "graph_korvish_demo", "--collection", "blocks", "--uri",
                         uri.substr(0, uri.find('\n')), "--stop-words", (out / "stop_words.txt").string(),
                         "--corpus-prefix", (dir.path() / "again_").string(), "--quiet"});
  // Without a list, extract drops the same words as the demo: one list.
  auto bundled = run_tool({"extract", "--db", "graph_korvish_demo", "--collection", "blocks", "--uri",
                           uri.substr(0, uri.find('\n')), "--corpus-prefix", (dir.path() / "bundled_").string(),
                           "--quiet"});
  const std::string stop = script + " stop " + (out / "server").string();
  EXPECT_EQ(std::system(stop.c_str()), 0) << stop;
  ASSERT_EQ(again.status, 0) << again.err;
  ASSERT_EQ(bundled.status, 0) << bundled.err;
  const std::string corpus = read_file(out / "corpus" / "c_0.txt");
  EXPECT_NE(corpus.find("<doc_id=4>,"), std::string::npos);
  EXPECT_EQ(read_file(dir.path() / "again_0.txt"), corpus);
  EXPECT_EQ(read_file(dir.path() / "bundled_0.txt"), corpus);
  EXPECT_EQ(read_file(out / "stop_words.txt"),
            read_file(fs::path(GK_SOURCE_DIR) / "python" / "graph_korvish" / "data" / "stop_words_en.txt"));
  EXPECT_EQ(processes_naming(out), "");
}

TEST(Demo, AnInstalledToolRunsItWithTheScriptsInstalledBesideIt) {
  std::string why;
  if (!demo_can_run(&why)) GTEST_SKIP() << why;
  TempDir dir;
  const fs::path prefix = dir.path() / "prefix";
  const std::string install = std::string(GK_CMAKE) + " --install " + GK_BINARY_DIR + " --prefix " +
                              prefix.string() + " >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  const fs::path tool = prefix / "bin" / "graph-korvish";
  const fs::path scripts = prefix / "share" / "graph_korvish" / "scripts";
  ASSERT_TRUE(fs::exists(scripts / "test-server.sh"));
  ASSERT_TRUE(fs::exists(scripts / "fetch-sample.sh"));
  gk::testing::ToolSetup setup;
  setup.program = tool.string();
  auto demo = gk::testing::run_tool({"demo", "--files", "2", "--words", "50", "--out", (dir.path() / "out").string()},
                                    setup);
  ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
  EXPECT_NE(demo.out.find(" (scripts in " + scripts.string() + ")"), std::string::npos) << demo.out;
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "graph.txt"));
}

// With an empty cache the installed server script names the script that
// builds the server, and that script is installed where it says.
TEST(Demo, AnInstalledServerScriptNamesAnInstalledBuilderOfTheServer) {
  TempDir dir;
  const fs::path prefix = dir.path() / "prefix";
  const std::string install = std::string(GK_CMAKE) + " --install " + GK_BINARY_DIR + " --prefix " +
                              prefix.string() + " >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  const fs::path scripts = prefix / "share" / "graph_korvish" / "scripts";
  fs::create_directory(dir.path() / "cache");
  gk::testing::ToolSetup setup;
  setup.program = (scripts / "test-server.sh").string();
  setup.env = {"GRAPH_KORVISH_CACHE=" + (dir.path() / "cache").string()};
  auto start = gk::testing::run_tool({"start", (dir.path() / "server").string()}, setup);
  EXPECT_EQ(start.status, 1);
  const std::string builder = (scripts / "install-ferretdb.sh").string();
  EXPECT_EQ(start.err, "test-server: " + (dir.path() / "cache/bin/ferretdb").string() + " missing (run " + builder +
                           ")\n");
  EXPECT_EQ(::access(builder.c_str(), X_OK), 0) << builder;
}

// A temporary account under the build's base folder, removed afterwards with
// the folders made for it.
class BaseFolderAccount {
 public:
  explicit BaseFolderAccount(const std::string& account) {
    account_folder_ = gk::context::account_folder(GK_BASE_FOLDER, account);
    folder_ = gk::context::dataset_folder(GK_BASE_FOLDER, account, "lib");
    fs::path path;
    for (const auto& part : folder_) {
      path /= part;
      std::error_code ec;
      if (fs::is_directory(path, ec)) continue;
      if (!fs::create_directory(path, ec)) return;
      created_.push_back(path);
    }
    ok_ = ::access(folder_.c_str(), W_OK) == 0;
  }
  ~BaseFolderAccount() {
    std::error_code ec;
    fs::remove_all(account_folder_, ec);
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) fs::remove(*it, ec);
  }
  bool ok() const { return ok_; }
  const fs::path& folder() const { return folder_; }

 private:
  fs::path account_folder_, folder_;
  std::vector<fs::path> created_;
  bool ok_ = false;
};

TEST(ContextCommand, WritesTheTableInTheAccountsFolder) {
  const std::string account = "cli-test-" + std::to_string(::getpid());
  BaseFolderAccount layout(account);
  if (!layout.ok()) GTEST_SKIP() << GK_BASE_FOLDER << " cannot be written";
  gk::testing::write_file(layout.folder() / "most_common_words.txt", "cat,");
  gk::testing::write_file(layout.folder() / "bow0.txt",
                          "cat,ant,bee,yak,cat,ant,bee,yak,cat,ant,bee,yak,cat,ant,");
  const std::string bg = (layout.folder() / "bg.txt").string();

  auto tool = run_tool({"context", "--account", account, "--library", "lib", "--word-count", "14",
                        "--vocabulary-count", "1"});
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(tool.out, bg + " written: 14 sample items read\n");
  EXPECT_EQ(read_file(bg), "cat,<START>,ant,6,bee,5,yak,5,<END>\n");

  // BOW_MAX set by the tool bounds the sample: 10 items hold cat three times.
  auto bounded = run_tool({"context", "--account", account, "--library", "lib", "--vocabulary-count",
                           "1", "--bow-max", "10", "--quiet"});
  ASSERT_EQ(bounded.status, 0) << bounded.err;
  EXPECT_EQ(bounded.out, "");
  EXPECT_EQ(read_file(bg), "cat,<START>,<END>\n");
}

}  // namespace
