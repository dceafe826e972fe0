// The database commands against real servers: one that is gone, one that
// holds nothing the job selects, one that is stalled (accepts, never
// answers); the whole run in the summary; where the URI comes from and that no password shows.

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jobs/connection.h"
#include "db_fixture.h"
#include "png_read.h"
#include "run_tool.h"
#include "support/server_proxy.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using gk::testing::kToolDb;
using gk::testing::read_file;
using gk::testing::run_tool;
using gk::testing::TempDir;
using gk::testing::ToolSetup;
using gk::testing::write_file;

std::vector<std::string> extraction(const std::string& command, const std::string& collection,
                                    const std::string& prefix) {
  return {command, "--db", kToolDb, "--collection", collection, "--stop-words", "stop.txt",
          "--corpus-prefix", prefix};
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A collection of the test's own holding the jury documents, and the
// stop-word list their runs take in dir; "" (and the test failed) when the
// documents cannot be stored.
std::string jury_collection(const TempDir& dir) {
  const std::string coll = gk::testing::own_collection();
  const std::string why =
      gk::testing::insert_json(gk::testing::test_server_uri(), kToolDb, coll, gk::testing::jury_documents());
  write_file(dir / "stop.txt", "the,of,");
  if (why.empty()) return coll;
  ADD_FAILURE() << "cannot store the jury documents: " << why;
  return "";
}

TEST(DatabaseCommands, AServerThatCannotBeReachedIsAFailureAndCostsNoCorpus) {
  TempDir dir;
  write_file(dir / "stop.txt", "the,of,");
  write_file(dir / "c_0.txt", "an,earlier,corpus,");
  write_file(dir / "s_bow.txt", "test,an,earlier,sample,");
  fs::create_directory(dir.path() / "img");
  const std::string dead = "mongodb://127.0.0.1:" + std::to_string(gk::testing::closed_port()) + "/";
  struct Case {
    std::vector<std::string> args;
    std::string job_line, tool_line;  // the job's own line on standard output; the tool's last line
  };
  const std::string refused = "No suitable servers found";
  const std::vector<Case> cases = {
      {with(extraction("extract", "c", "c_"), {"--uri", dead}),
       "error: graph builder - database retrieval problem. \n",
       "graph-korvish extract: text_extract_main_handler failed: database error occurred: " + refused},
      {with(extraction("extract-single", "c", "s_"), {"--uri", dead}),
       "error: graph builder - database cursor problem. \n",
       "graph-korvish extract-single: text_extract_one_doc_handler failed: database cursor error occurred: " +
           refused},
      {with(extraction("extract-legacy", "c", "c_"), {"--uri", dead}),
       "error: graph builder - error with database collection cursor! \n",
       "graph-korvish extract-legacy: text_extract_main_handler_old_copy_works failed: graph builder - "
       "database error occurred: " +
           refused},
      {{"images", "--db", kToolDb, "--collection", "c", "--uri", dead, "--image-folder", "img"}, "",
       "graph-korvish images: bulk_image_handler failed: database generated - an error occurred: " + refused},
  };
  for (const auto& c : cases) {
    auto tool = run_tool(c.args, dir.path().string());
    EXPECT_EQ(tool.status, 1) << c.args[0] << "\n" << tool.err;
    EXPECT_EQ(tool.out, c.job_line);
    const std::string last = tool.err.substr(tool.err.rfind('\n', tool.err.size() - 2) + 1);
    EXPECT_EQ(last.rfind(c.tool_line, 0), 0u) << tool.err;
    if (c.args[0] != "images") EXPECT_TRUE(last.ends_with("; no corpus file was touched\n")) << last;
  }
  EXPECT_EQ(read_file(dir / "c_0.txt"), "an,earlier,corpus,");
  EXPECT_EQ(read_file(dir / "s_bow.txt"), "test,an,earlier,sample,");
}

TEST(DatabaseCommands, ARunThatReadsNothingSaysWhyInOneWarning) {
  const std::string uri = gk::testing::test_server_uri();
  const std::string absent = gk::testing::own_collection("absent");
  const std::string other = gk::testing::own_collection("other");
  const std::string stops = gk::testing::own_collection("stops");
  // Documents that no job selects, and one that every text job selects but
  // whose text is all stop words.
  ASSERT_EQ(gk::testing::insert_json(uri, kToolDb, other,
                                     {R"({"doc_ID": 1, "content_type": "video", "graph_status": "true",)"
                                      R"( "initialization_status": "true", "text": "jury"})"}),
            "");
  ASSERT_EQ(gk::testing::insert_json(uri, kToolDb, stops,
                                     {R"({"doc_ID": 1, "content_type": "text", "graph_status": "false",)"
                                      R"( "initialization_status": "false", "text": "of the OF"})"}),
            "");
  TempDir dir;
  write_file(dir / "stop.txt", "the,of,");
  fs::create_directory(dir.path() / "img");
  const std::string db = kToolDb;
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  auto none = [&](const std::string& command, const std::string& coll, const std::string& selection) {
    return "graph-korvish " + command + ": warning: no document of " + db + "." + coll +
           " matched: " + selection + "\n";
  };
  const std::string main_selection = R"(content_type "text", graph_status "false")";
  const std::vector<Case> cases = {
      {with(extraction("extract", absent, "a_"), {"--uri", uri}), "0 token items written to a_0.txt\n",
       none("extract", absent, main_selection)},
      {with(extraction("extract", other, "o_"), {"--uri", uri}), "0 token items written to o_0.txt\n",
       none("extract", other, main_selection)},
      {with(extraction("extract-single", other, "s_"), {"--uri", uri}),
       "0 token items written to s_bow.txt\n",
       none("extract-single", other, R"(content_type "text", doc_ID > 0)")},
      {with(extraction("extract-legacy", other, "l_"), {"--uri", uri}), "0 token items written to l_0.txt\n",
       none("extract-legacy", other, R"(initialization_status "false")")},
      {{"images", "--db", db, "--collection", other, "--uri", uri, "--image-folder", "img"}, "",
       none("images", other, R"(content_type "image")")},
      {with(extraction("extract", stops, "t_"), {"--uri", uri}), "0 token items written to t_0.txt\n",
       "graph-korvish extract: warning: 1 document of " + db + "." + stops + " matched (" + main_selection +
           R"() but gave no token item: their "text" field holds no token besides stop words)" + "\n"},
  };
  for (const auto& c : cases) {
    auto tool = run_tool(c.args, dir.path().string());
    EXPECT_EQ(tool.status, 0) << c.args[0] << " " << c.args[4] << "\n" << tool.err;
    EXPECT_EQ(tool.out, c.out);
    EXPECT_EQ(tool.err, c.err);
  }
}

TEST(DatabaseCommands, TheSummaryCountsTheWholeRun) {
  const std::string uri = gk::testing::test_server_uri();
  TempDir dir;
  const std::string coll = jury_collection(dir);
  if (coll.empty()) return;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {with(extraction("extract", coll, "c_"), {"--file-number", "4"}), "10 token items written to c_4.txt\n"},
      {with(extraction("extract", coll, "c_"), {"--file-number", "4", "--append", "--token-count", "10"}),
       "10 token items appended to c_4.txt (20 counted in it)\n"},
      // Six items take the count past the file's cap: the job rolls over to
      // the next file, and its result is the four tokens of that one.
      {with(extraction("extract", coll, "r_"), {"--token-count", "9999995"}),
       "10 token items written to 2 corpus files, r_0.txt, r_1.txt (4 in the last)\n"},
      {extraction("extract-single", coll, "s_"), "10 token items written to s_bow.txt\n"},
      {with(extraction("extract-legacy", coll, "l_"), {"--start-doc", "0"}),
       "10 token items written to l_0.txt\n"},
  };
  ToolSetup setup;
  setup.cwd = dir.path().string();
  setup.env = {std::string(gk::cli::kUriVariable) + "=" + uri};
  for (const auto& c : cases) {
    auto tool = run_tool(c.args, setup);
    EXPECT_EQ(tool.status, 0) << tool.err;
    EXPECT_EQ(tool.out, c.out);
  }
  EXPECT_EQ(read_file(dir / "r_0.txt"),
            "<doc_id=1>,[block_id=1],jury,said,friday,[block_id=2],an,investigation,recent,");
  EXPECT_EQ(read_file(dir / "r_1.txt"), "<doc_id=2>,[block_id=1],fulton,county,grand,jury,");
  EXPECT_EQ(read_file(dir / "s_bow.txt"), "test,jury,said,friday,an,investigation,recent,fulton,county,grand,jury,");
}

// The summary names the files the job opened, as the library tells them,
// not every file of the prefix that changed meanwhile: an earlier c_1.txt
// that another process rewrote during the run (a fresh time, its size
// unchanged) is not this run's, and a second job on the same prefix, refused
// at once while the first holds its corpus, names no file of the first.
TEST(DatabaseCommands, TheSummaryNamesOnlyTheFilesTheJobOpened) {
  const std::string uri = gk::testing::test_server_uri();
  const std::string coll = gk::testing::own_collection();
  // More documents than the server's first batch holds: the job writes the
  // first batch into c_0.txt and then asks for more (getMore), and there the
  // proxy lets the rest of the test act while the job waits.
  std::vector<std::string> docs;
  for (int i = 1; i <= 150; ++i)
    docs.push_back(R"({"doc_ID": )" + std::to_string(i) +
                   R"(, "block_ID": 1, "content_type": "text", "graph_status": "false", "text": "jury said"})");
  ASSERT_EQ(gk::testing::insert_json(uri, kToolDb, coll, docs), "");
  TempDir dir;
  write_file(dir / "stop.txt", "the,of,");
  const std::string stale = "an,earlier,corpus,";
  write_file(dir / "c_1.txt", stale);
  gk::testing::ToolRun second;
  bool acted = false;
  gk::testing::ServerProxy proxy(uri, [&](const std::string& command) {
    if (command == "getMore" && !acted) {
      acted = true;
      second = run_tool(with(extraction("extract", coll, "c_"), {"--uri", uri}), dir.path().string());
      write_file(dir / "c_1.txt", stale);
    }
    return gk::testing::ServerProxy::Action::forward;
  });
  auto first = run_tool(with(extraction("extract", coll, "c_"), {"--uri", proxy.uri()}), dir.path().string());
  ASSERT_TRUE(acted) << "the job asked for no second batch";
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "300 token items written to c_0.txt\n");
  const std::string said = second.out + second.err;
  EXPECT_EQ(second.status, 1) << said;
  EXPECT_NE(said.find("c_0.txt: another job is using this file"), std::string::npos) << said;
  EXPECT_EQ(said.find("written to"), std::string::npos) << said;
  EXPECT_EQ(read_file(dir / "c_1.txt"), stale);
}

// As under `ulimit -f`: the corpus file's write past the limit fails as a
// write (the job cuts it back to its last whole item), and the tool names
// it instead of ending by SIGXFSZ with no word.
TEST(DatabaseCommands, AFileSizeLimitIsAFailureWithItsMessage) {
  const std::string uri = gk::testing::test_server_uri();
  TempDir dir;
  const std::string coll = jury_collection(dir);
  if (coll.empty()) return;
  ToolSetup setup;
  setup.cwd = dir.path().string();
  setup.env = {std::string(gk::cli::kUriVariable) + "=" + uri};
  setup.file_size_limit = 100;  // the first document fits, the second does not
  setup.stderr_on_terminal = true;  // no file: the limit would cut the lines
  auto tool = run_tool(with(extraction("extract", coll, "c_"), {"--quiet"}), setup);
  EXPECT_EQ(tool.signal, 0);
  EXPECT_EQ(tool.status, 1) << tool.err;
  EXPECT_NE(tool.err.find("error: corpus file c_0.txt: File too large"), std::string::npos) << tool.err;
  EXPECT_NE(tool.err.find("graph-korvish extract: text_extract_main_handler failed"), std::string::npos) << tool.err;
  const std::string corpus = read_file(dir / "c_0.txt");
  EXPECT_TRUE(corpus.starts_with("<doc_id=1>,[block_id=1],jury,said,friday,[block_id=2],an,investigation,recent,"))
      << corpus;
  EXPECT_LE(corpus.size(), 100u);
}

// Without --stop-words each extraction drops the English list compiled into
// the tool ("the", "said", "an", "of" among them), as the Python package does.
TEST(DatabaseCommands, WithoutAStopWordListTheBundledEnglishOneIsDropped) {
  const std::string uri = gk::testing::test_server_uri();
  const std::string coll = gk::testing::own_collection();
  ASSERT_EQ(gk::testing::insert_json(uri, kToolDb, coll, gk::testing::jury_documents()), "");
  TempDir dir;
  struct Case {
    std::string command, corpus_file, corpus;
  };
  const std::vector<Case> cases = {
      {"extract", "m_0.txt",
       "<doc_id=1>,[block_id=1],jury,friday,[block_id=2],investigation,recent,<doc_id=2>,[block_id=1],fulton,"
       "county,grand,jury,"},
      {"extract-single", "s_bow.txt", "test,jury,friday,investigation,recent,fulton,county,grand,jury,"},
      {"extract-legacy", "l_0.txt",
       "<doc_id=0>,<doc_id=1>,[vorn_id=1],jury,friday,[vorn_id=2],investigation,recent,<doc_id=2>,[vorn_id=1],"
       "fulton,county,grand,jury,"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {c.command, "--db", kToolDb, "--collection", coll, "--uri", uri,
                                     "--corpus-prefix", c.corpus_file.substr(0, 2)};
    if (c.command == "extract-legacy") args.insert(args.end(), {"--start-doc", "0"});
    auto tool = run_tool(args, dir.path().string());
    EXPECT_EQ(tool.status, 0) << c.command << "\n" << tool.err;
    EXPECT_EQ(tool.err, "") << c.command;
    EXPECT_EQ(read_file(dir / c.corpus_file), c.corpus) << c.command;
  }
}

TEST(DatabaseCommands, ImagesSaysWhatItDidWithEachDocument) {
  const std::string uri = gk::testing::test_server_uri();
  const std::string coll = gk::testing::own_collection();
  TempDir dir;
  const std::string folder = dir / "scans";  // given without its slash
  fs::create_directory(folder);
  write_file(folder + "/ok.ras", std::string(2 * 3 * 3, '\x40'));  // 2 rows of 3 RGB pixels
  write_file(folder + "/short.ras", "12345");
  write_file(dir / "outside.ras", std::string(6, '\x10'));
  auto doc = [](const std::string& name, int rows, int pixels) {
    return R"({"content_type": "image", "external_files": ")" + name + R"(", "coords_cx": {"$numberLong": ")" +
           std::to_string(rows) + R"("}, "coords_cy": {"$numberLong": ")" + std::to_string(pixels) + R"("}})";
  };
  ASSERT_EQ(gk::testing::insert_json(uri, kToolDb, coll,
                                     {doc("ok.ras", 2, 3), doc("photo.jpg", 2, 3), doc("ok.ras", 0, 3),
                                      doc("gone.ras", 2, 3), doc("short.ras", 2, 3), doc("../outside.ras", 2, 3)}),
            "");
  const std::vector<std::string> images = {"images", "--db", kToolDb, "--collection", coll, "--uri", uri,
                                           "--image-folder"};
  auto tool = run_tool(with(images, {folder}), dir.path().string());
  EXPECT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(tool.out, "6 image documents of " + std::string(kToolDb) + "." + coll +
                          " read: 1 converted, 4 left alone (1 not naming a .ras raster, 1 not above the "
                          "thresholds, 1 raster missing or unreadable, 1 raster of neither size), 1 refused (a "
                          "name out of the image folder or through a link, or a PNG name taken)\n");
  EXPECT_TRUE(gk::testing::read_png(folder + "/ok.png").ok);
  EXPECT_FALSE(fs::exists(dir / "scansok.png"));  // the folder, not a prefix of the name
  EXPECT_FALSE(fs::exists(dir / "outside.png"));

  auto empty = run_tool(with(images, {""}), dir.path().string());
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "graph-korvish images: --image-folder is empty (see --help)\n");
  auto missing = run_tool(with(images, {"nowhere"}), dir.path().string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "graph-korvish images: nowhere: No such file or directory\n");
}

// Faults of the machine and of the server, as the summary and the exit
// status tell them: a PNG past the file size limit fails its document (and
// the job) and the rest go on; a server that stops answering an update
// stops the job there, with the documents not done counted and the option
// that bounded the wait named.
TEST(DatabaseCommands, ImagesNamesMachineFailuresAndAServerThatStopsAnswering) {
  const std::string uri = gk::testing::test_server_uri();
  TempDir dir;
  const std::string folder = dir / "scans/";
  fs::create_directory(folder);
  std::mt19937 random(7);
  std::string noise(100 * 100 * 3, '\0');
  for (char& c : noise) c = static_cast<char>(random());  // does not compress below the limit
  write_file(folder + "big.ras", noise);                          // its PNG does not fit the limit
  write_file(folder + "small.ras", std::string(2 * 3 * 3, '\x40'));  // 2 rows of 3 RGB pixels
  auto doc = [](const std::string& name, int rows, int pixels) {
    return R"({"content_type": "image", "external_files": ")" + name + R"(", "coords_cx": {"$numberLong": ")" +
           std::to_string(rows) + R"("}, "coords_cy": {"$numberLong": ")" + std::to_string(pixels) + R"("}})";
  };
  const std::vector<std::string> docs = {doc("big.ras", 100, 100), doc("small.ras", 2, 3), doc("small.ras", 2, 3)};

  const std::string full = gk::testing::own_collection("full");
  ASSERT_EQ(gk::testing::insert_json(uri, kToolDb, full, docs), "");
  ToolSetup limited;
  limited.cwd = dir.path().string();
  limited.file_size_limit = 4000;
  limited.stderr_on_terminal = true;  // no file: the limit would cut the lines
  auto tool = run_tool({"images", "--db", kToolDb, "--collection", full, "--uri", uri, "--image-folder", folder},
                       limited);
  EXPECT_EQ(tool.status, 1) << tool.err;
  EXPECT_EQ(tool.out, "3 image documents of " + std::string(kToolDb) + "." + full +
                          " read: 2 converted, 0 left alone, 0 refused, 1 failed (a fault of the machine, named "
                          "above)\n");
  EXPECT_NE(tool.err.find("not converted: " + folder + "big.png: File too large"), std::string::npos) << tool.err;
  EXPECT_NE(tool.err.find("graph-korvish images: bulk_image_handler failed: "), std::string::npos) << tool.err;
  EXPECT_FALSE(fs::exists(folder + "big.png"));
  EXPECT_TRUE(gk::testing::read_png(folder + "small.png").ok);
  fs::remove(folder + "small.png");

  const std::string stalled = gk::testing::own_collection("stalled");
  ASSERT_EQ(gk::testing::insert_json(uri, kToolDb, stalled, {docs[1], docs[2], docs[2]}), "");
  gk::testing::ServerProxy proxy(uri, gk::testing::ServerProxy::stall_at("update"));
  auto stall = run_tool({"images", "--db", kToolDb, "--collection", stalled, "--uri", proxy.uri(), "--timeout",
                         "1", "--image-folder", folder},
                        dir.path().string());
  EXPECT_TRUE(proxy.stalled());
  EXPECT_EQ(stall.status, 1) << stall.err;
  EXPECT_EQ(stall.out, "1 image document of " + std::string(kToolDb) + "." + stalled +
                           " read: 1 converted (1 of them not updated: the server gave no answer), 0 left alone, "
                           "0 refused; stopped: the server gave no answer, 2 not done\n");
  const std::string last = stall.err.substr(stall.err.rfind('\n', stall.err.size() - 2) + 1);
  EXPECT_EQ(last.rfind("graph-korvish images: bulk_image_handler failed: ", 0), 0u) << stall.err;
  EXPECT_TRUE(last.ends_with("the job stopped there: 2 image documents not done (the server gave no answer within "
                             "--timeout)\n"))
      << last;
}

// --- where the URI comes from ----------------------------------------------------

TEST(ConnectionOptions, TheUriComesFromAFileOrTheEnvironmentAndNoPasswordShows) {
  TempDir dir;
  write_file(dir / "stop.txt", "the,");
  const std::string secret = "S3cretPW";
  const std::string dead = "mongodb://alice:" + secret + "@127.0.0.1:" +
                           std::to_string(gk::testing::closed_port()) + "/?authSource=admin";
  write_file(dir / "private.uri", dead + "\r\n");
  ::chmod((dir / "private.uri").c_str(), 0600);
  write_file(dir / "shared.uri", dead + "\n");
  ::chmod((dir / "shared.uri").c_str(), 0644);
  write_file(dir / "empty.uri", "\n");
  const std::string extract = "graph-korvish extract: ";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string first_err;  // the first line on standard error
  };
  const std::vector<std::string> base = extraction("extract", "c", "c_");
  const std::vector<Case> cases = {
      {with(base, {"--uri-file", "private.uri"}), {}, 1, "error: database error occurred: No suitable servers"},
      {with(base, {"--uri-file", "shared.uri"}), {}, 1,
       extract + "warning: shared.uri holds a password and other users may read it (chmod 600 shared.uri)"},
      {base, {std::string(gk::cli::kUriVariable) + "=" + dead}, 1, "error: database error occurred: No suitable"},
      {with(base, {"--uri", dead}), {}, 1,
       extract + "warning: --uri shows its password to every user of this machine (ps); give the URI with "
                 "--uri-file FILE or GRAPH_KORVISH_URI instead"},
      {with(base, {"--uri", dead, "--uri-file", "private.uri"}), {}, 2,
       extract + "give --uri or --uri-file, not both (see --help)"},
      {base, {std::string(gk::cli::kUriVariable) + "="}, 2,
       extract + "missing --uri-file FILE, --uri URI or GRAPH_KORVISH_URI (see --help)"},
      {with(base, {"--uri-file", "empty.uri"}), {}, 1, extract + "empty.uri: holds no URI on its first line"},
      {with(base, {"--uri-file", "none.uri"}), {}, 1, extract + "none.uri: No such file or directory"},
  };
  for (const auto& c : cases) {
    ToolSetup setup;
    setup.cwd = dir.path().string();
    setup.env = c.env;
    if (setup.env.empty()) setup.env.push_back(std::string(gk::cli::kUriVariable) + "=");
    auto tool = run_tool(with(c.args, {"--timeout", "5"}), setup);
    EXPECT_EQ(tool.status, c.status) << c.first_err << "\n" << tool.err;
    EXPECT_EQ(tool.err.rfind(c.first_err, 0), 0u) << tool.err;
    EXPECT_EQ(tool.err.find(secret), std::string::npos) << tool.err;
    EXPECT_EQ(tool.out.find(secret), std::string::npos) << tool.out;
  }

  // A file with a working URI is read, whatever follows its first line.
  write_file(dir / "server.uri", gk::testing::test_server_uri() + "\nnotes about this server\n");
  auto works = run_tool(with(base, {"--uri-file", "server.uri"}), dir.path().string());
  EXPECT_EQ(works.status, 0) << works.err;
}

TEST(ConnectionOptions, TimeoutsAreAddedWhereTheUriSetsNone) {
  using gk::cli::AnswerBound;
  struct Case {
    std::string uri;
    std::int64_t ms;
    AnswerBound answers;
    std::string want;
  };
  // A slow answer is waited for, unless the job needs a bound on it (the
  // raster job's stall detection).
  const std::string two = "serverSelectionTimeoutMS=1000&connectTimeoutMS=1000";
  const std::string all = two + "&socketTimeoutMS=1000";
  const AnswerBound none = AnswerBound::none, bounded = AnswerBound::timeout;
  const std::vector<Case> cases = {
      {"mongodb://h", 1000, none, "mongodb://h/?" + two},
      {"mongodb://h", 1000, bounded, "mongodb://h/?" + all},
      {"mongodb://h:27017/db", 1000, bounded, "mongodb://h:27017/db?" + all},
      {"mongodb://h/?appname=x", 1000, none, "mongodb://h/?appname=x&" + two},
      {"mongodb://u:p%2F@h1,h2/?", 1000, bounded, "mongodb://u:p%2F@h1,h2/?" + all},
      {"mongodb://h/?connectTimeoutMS=5", 1000, bounded,
       "mongodb://h/?connectTimeoutMS=5&serverSelectionTimeoutMS=1000&socketTimeoutMS=1000"},
      {"mongodb://h/?connectTimeoutMS=5", 1000, none, "mongodb://h/?connectTimeoutMS=5&serverSelectionTimeoutMS=1000"},
      {"mongodb://h/?SOCKETTIMEOUTMS=5&serverselectiontimeoutms=6", 1000, bounded,
       "mongodb://h/?SOCKETTIMEOUTMS=5&serverselectiontimeoutms=6&connectTimeoutMS=1000"},
      {"mongodb://h/?connectTimeoutMS=1&socketTimeoutMS=2&serverSelectionTimeoutMS=3", 1000, bounded,
       "mongodb://h/?connectTimeoutMS=1&socketTimeoutMS=2&serverSelectionTimeoutMS=3"},
      {"mongodb://h/?connectTimeoutMS=1&serverSelectionTimeoutMS=3", 1000, none,
       "mongodb://h/?connectTimeoutMS=1&serverSelectionTimeoutMS=3"},
      {"mongodb://h/", 0, bounded, "mongodb://h/"},
      {"not a uri", 1000, bounded, "not a uri"},
  };
  for (const auto& c : cases) EXPECT_EQ(gk::cli::with_timeouts(c.uri, c.ms, c.answers), c.want) << c.uri;
}

// A server that answers, but later than --timeout: a large sort, say. The
// query is waited for; only finding and reaching the server are bounded.
TEST(ConnectionOptions, ASlowAnswerIsWaitedForBeyondTheTimeout) {
  const std::string uri = gk::testing::test_server_uri();
  TempDir dir;
  const std::string coll = jury_collection(dir);
  if (coll.empty()) return;
  bool delayed = false;
  gk::testing::ServerProxy proxy(uri, [&](const std::string& command) {
    if (command == "find" && !delayed) {
      delayed = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    return gk::testing::ServerProxy::Action::forward;
  });
  auto tool = run_tool(with(extraction("extract", coll, "c_"), {"--uri", proxy.uri(), "--timeout", "1"}),
                       dir.path().string());
  EXPECT_TRUE(delayed);
  EXPECT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(tool.out, "10 token items written to c_0.txt\n");
}

// --- a stalled server --------------------------------------------------------

// A server that accepts connections (the kernel does) and never answers:
// nothing ever reads them, so no start-up of a real server can race the
// stall.
class StalledServer {
 public:
  std::string uri() const { return listener_.uri(); }

 private:
  gk::testing::SilentListener listener_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ConnectionOptions, TheTimeoutBoundsAStalledServerUnlessTheUriSetsItsOwn) {
  StalledServer server;
  TempDir dir;
  write_file(dir / "stop.txt", "the,");
  const auto base = extraction("extract", "c", "c_");
  auto start = std::chrono::steady_clock::now();
  auto bounded = run_tool(with(base, {"--uri", server.uri(), "--timeout", "1"}), dir.path().string());
  const double bounded_took = seconds_since(start);
  EXPECT_EQ(bounded.status, 1) << bounded.err;
  EXPECT_NE(bounded.err.find("failed: database error occurred: "), std::string::npos) << bounded.err;
  // The driver's words name no option: the tool's line names the one to raise.
  EXPECT_NE(bounded.err.find("(the wait is bounded by --timeout, or by the URI's own timeout options); "
                             "no corpus file was touched\n"),
            std::string::npos)
      << bounded.err;

  // The URI's own timeouts win over --timeout.
  const std::string own = server.uri() + "?connectTimeoutMS=4000&serverSelectionTimeoutMS=4000";
  start = std::chrono::steady_clock::now();
  auto longer = run_tool(with(base, {"--uri", own, "--timeout", "1"}), dir.path().string());
  const double longer_took = seconds_since(start);
  EXPECT_EQ(longer.status, 1) << longer.err;
  EXPECT_LT(bounded_took, 3.0);
  EXPECT_GE(longer_took, 3.5);
  EXPECT_FALSE(fs::exists(dir / "c_0.txt"));
}

// Collection names hold the pid, and a run in a new pid namespace (a
// container, unshare --pid) gets the pids an earlier run had: two runs of
// one test there name the same collection, and the second must not find
// what the first left in it.
TEST(ToolCollections, ARunUnderAReusedPidFindsItsCollectionEmpty) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a pid namespace";
  const std::string uri = gk::testing::test_server_uri();
  struct Seen {
    char name[200] = {};
    int64_t documents = -1;
  };
  Seen runs[2];
  for (Seen& seen : runs) {
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      // The first process of a new pid namespace is its pid 1, every time.
      if (::unshare(CLONE_NEWPID) != 0) ::_exit(2);
      const pid_t first = ::fork();
      if (first == 0) {
        Seen s;
        const std::string name = gk::testing::own_collection();
        name.copy(s.name, sizeof s.name - 1);
        gk::db::ClientPtr client(mongoc_client_new(uri.c_str()));
        gk::db::CollectionPtr coll(mongoc_client_get_collection(client.get(), kToolDb, s.name));
        gk::db::BsonPtr all(bson_new());
        s.documents = mongoc_collection_count_documents(coll.get(), all.get(), nullptr, nullptr, nullptr, nullptr);
        const bool inserted = gk::testing::insert_json(uri, kToolDb, name, {R"({"run": "earlier"})"}).empty();
        ::_exit(inserted && ::write(result[1], &s, sizeof s) == sizeof s ? 0 : 3);
      }
      int status = 0;
      ::_exit(first > 0 && ::waitpid(first, &status, 0) == first && WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    }
    ::close(result[1]);
    EXPECT_EQ(::read(result[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    ::close(result[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_STREQ(runs[0].name, runs[1].name) << "the pid was not reused";
  EXPECT_EQ(runs[0].documents, 0);
  EXPECT_EQ(runs[1].documents, 0) << "the second run found the first run's document";
  EXPECT_EQ(gk::testing::drop_collection(uri, kToolDb, runs[0].name), "");
}

}  // namespace
