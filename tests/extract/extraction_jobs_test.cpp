#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/output_policy.h"
#include "common/unique_fd.h"
#include "extract/corpus_writer.h"
#include "graph_korvish.h"
#include "sample_loader.h"
#include "support/child_process.h"
#include "support/devices.h"
#include "support/messages.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using gk::testing::closed_port;
using gk::testing::read_file;
using gk::testing::TempDir;
using gk::testing::TestCollection;
using gk::testing::write_file;
namespace fs = std::filesystem;

constexpr int32_t kCap = gk::extract::kTokenCap;

// Documents are written as extended JSON in which "7L" stands for a 64-bit
// integer; a bare number is a 32-bit one, as the server stores it.
std::string longs(const std::string& json) {
  static const std::regex number(R"((-?\d+)L\b)");
  return std::regex_replace(json, number, R"({"$$numberLong":"$1"})");
}
// A document that the main job selects, with the given extra members.
std::string text_doc(const std::string& members) {
  return longs(R"({"content_type":"text","graph_status":"false",)" + members + "}");
}
// The same, built directly: for texts too big to go through JSON.
gk::db::BsonPtr big_text_doc(int64_t doc_id, const std::string& text) {
  return gk::db::BsonPtr(BCON_NEW("content_type", BCON_UTF8("text"), "graph_status",
                                       BCON_UTF8("false"), "doc_ID", BCON_INT64(doc_id), "text",
                                       BCON_UTF8(text.c_str())));
}
// A document that the legacy job selects.
std::string legacy_doc(const std::string& members) {
  return longs(R"({"initialization_status":"false",)" + members + "}");
}

struct JobArgs {
  std::string db, collection, uri, stop_words, prefix, text_key = "text";
  int32_t append = 0, file_number = 0, token_count = 0;
};
using JobFn = int32_t (*)(const JobArgs&);

int32_t call_main(const JobArgs& a) {
  return text_extract_main_handler(a.db.c_str(), a.collection.c_str(), a.append, a.uri.c_str(),
                                   a.stop_words.c_str(), a.prefix.c_str(), a.text_key.c_str(),
                                   a.file_number, a.token_count);
}
int32_t call_one_doc(const JobArgs& a) {
  return text_extract_one_doc_handler(a.db.c_str(), a.collection.c_str(), a.uri.c_str(),
                                      a.stop_words.c_str(), a.prefix.c_str(), a.text_key.c_str());
}
int32_t call_legacy(const JobArgs& a) {
  return text_extract_main_handler_old_copy_works(
      a.db.c_str(), a.collection.c_str(), a.append, a.uri.c_str(), a.stop_words.c_str(),
      a.prefix.c_str(), a.text_key.c_str(), a.file_number, a.token_count);
}

struct Output {
  int32_t result;
  std::string out, err;
};

Output run(JobFn job, const JobArgs& args) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int32_t result = job(args);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  return {result, out, err};
}

// Runs the job in a child, after prepare() (a resource limit, giving up
// root), with its output caught.
template <class Prepare>
Output run_in_child_with(JobFn job, const JobArgs& args, Prepare prepare) {
  gk::testing::ChildOutput o = gk::testing::run_in_child_with_output([&] {
    if (!prepare()) ::_exit(1);
    return job(args);
  });
  EXPECT_TRUE(o.finished) << "child failed";
  return {o.result, o.out, o.err};
}

// The job in a child whose files may not grow past file_limit bytes: a
// stand-in for a full disk.
Output run_with_file_limit(JobFn job, const JobArgs& args, rlim_t file_limit) {
  return run_in_child_with(job, args, [file_limit] {
    gk::testing::limit_file_size(file_limit);
    return true;
  });
}

// The names in a folder, sorted.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ExtractionJobs : public ::testing::Test {
 protected:
  // The driver logs to stderr on its own (FerretDB refuses "endSessions");
  // silenced so that captured stderr holds what the job writes.
  static void SetUpTestSuite() { mongoc_log_set_handler(nullptr, nullptr); }

  ExtractionJobs() { write_file(dir / "stop.txt", "the,and,of,"); }

  JobArgs args() const {
    JobArgs a;
    a.db = coll.db();
    a.collection = coll.name();
    a.uri = coll.uri();
    a.stop_words = dir / "stop.txt";
    a.prefix = dir / "c";
    return a;
  }
  std::string corpus(const std::string& name) const { return read_file(dir / name); }

  TempDir dir;
  TestCollection coll;
};

// --- text_extract_main_handler ---------------------------------------------

TEST_F(ExtractionJobs, MainMarksDocumentsWhenDocIdChanges) {
  coll.insert_json({
      text_doc(R"("doc_ID": 8L, "block_ID": 1L, "text": "Dog ran")"),
      text_doc(R"("doc_ID": 7L, "block_ID": 1L, "text": "The cat sat on the mat")"),
      text_doc(R"("doc_ID": 7L, "block_ID": 2L, "text": "and  of\tit")"),
      // Not selected: wrong status or type, or a boolean status.
      longs(R"({"content_type":"text","graph_status":"true","doc_ID":1L,"text":"no"})"),
      longs(R"({"content_type":"image","graph_status":"false","doc_ID":1L,"text":"no"})"),
      longs(R"({"content_type":"text","graph_status":false,"doc_ID":1L,"text":"no"})"),
  });
  Output o = run(call_main, args());
  EXPECT_EQ(corpus("c0.txt"),
            "<doc_id=7>,[block_id=1],cat,sat,on,mat,[block_id=2],ofit,"
            "<doc_id=8>,[block_id=1],dog,ran,");
  EXPECT_EQ(o.result, 7);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  // Only read: a second call selects the same documents.
  EXPECT_EQ(run(call_main, args()).result, 7);
}

TEST_F(ExtractionJobs, MainMarksTheFirstDocIdWhateverItsValue) {
  coll.insert_json({
      text_doc(R"("block_ID": 5L, "text": "alpha")"),  // no doc_ID: sorts first
      text_doc(R"("doc_ID": 0L, "text": "beta")"),
      text_doc(R"("doc_ID": 0L, "block_ID": 2L, "text": "gamma")"),
  });
  EXPECT_EQ(run(call_main, args()).result, 3);
  EXPECT_EQ(corpus("c0.txt"), "[block_id=5],alpha,<doc_id=0>,beta,[block_id=2],gamma,");
}

TEST_F(ExtractionJobs, MainNarrowsNumbersToTheirLow32Bits) {
  coll.insert_json({
      text_doc(R"("doc_ID": -1L, "block_ID": 4294967295L, "text": "aa")"),
      text_doc(R"("doc_ID": 2, "block_ID": 3, "text": "bb")"),  // 32-bit, as pymongo writes small ints
      text_doc(R"("doc_ID": 3.0, "text": "cc")"),               // double: reads 0
      text_doc(R"("doc_ID": 4294967297L, "block_ID": -2147483649L, "text": "dd")"),
  });
  EXPECT_EQ(run(call_main, args()).result, 4);
  EXPECT_EQ(corpus("c0.txt"),
            "<doc_id=-1>,[block_id=-1],aa,<doc_id=2>,[block_id=3],bb,<doc_id=0>,cc,"
            "<doc_id=1>,[block_id=2147483647],dd,");
}

TEST_F(ExtractionJobs, MainDocumentsWithoutUsableTextGetTheirMarkersOnly) {
  std::string long_text, long_tokens;
  for (int i = 0; i < 25'000; ++i) {  // more than the token table holds
    std::string word = "wx";
    for (int n = i; n; n /= 26) word += static_cast<char>('a' + n % 26);
    long_text += word + (i % 7 ? " " : " the ");
    long_tokens += word + ",";
  }
  coll.insert_json({
      text_doc(R"("doc_ID": 1L, "block_ID": 1L, "body": "Keep this")"),
      text_doc(R"("doc_ID": 1L, "block_ID": 2L, "body": "the of 1st x 2024 and")"),
      text_doc(R"("doc_ID": 2L, "block_ID": 1L)"),                 // no text field
      text_doc(R"("doc_ID": 3L, "block_ID": 1L, "body": "")"),
      text_doc(R"("doc_ID": 4L, "block_ID": 1L, "body": 42)"),      // not a string
      text_doc(R"("doc_ID": 4L, "block_ID": 2L, "text": "other field")"),
      text_doc(R"("doc_ID": 5L, "body": ")" + long_text + "\""),
  });
  JobArgs a = args();
  a.text_key = "body";
  Output o = run(call_main, a);
  EXPECT_EQ(corpus("c0.txt"),
            "<doc_id=1>,[block_id=1],keep,this,[block_id=2],<doc_id=2>,[block_id=1],"
            "<doc_id=3>,[block_id=1],<doc_id=4>,[block_id=1],[block_id=2],<doc_id=5>," +
                long_tokens);
  EXPECT_EQ(o.result, 2 + 25'000);
}

TEST_F(ExtractionJobs, MainWithoutMatchesEmptiesOrKeepsTheFirstFile) {
  write_file(dir / "c3.txt", "old,");
  JobArgs a = args();
  a.file_number = 3;
  a.token_count = 41;
  a.append = 1;
  EXPECT_EQ(run(call_main, a).result, 41);
  EXPECT_EQ(corpus("c3.txt"), "old,");
  a.append = 0;
  EXPECT_EQ(run(call_main, a).result, 41);
  EXPECT_TRUE(fs::exists(dir / "c3.txt"));
  EXPECT_EQ(corpus("c3.txt"), "");
}

TEST_F(ExtractionJobs, MainRollsOverWithoutRepeatingMarkers) {
  coll.insert_json({
      text_doc(R"("doc_ID": 1L, "block_ID": 1L, "text": "aa bb cc")"),
      text_doc(R"("doc_ID": 2L, "block_ID": 1L, "text": "dd the ee")"),
  });
  struct Case {
    int32_t append;
    const char* first_file;
  };
  for (Case c : {Case{1, "old,<doc_id=1>,[block_id=1],aa,bb,"}, Case{0, "<doc_id=1>,[block_id=1],aa,bb,"}}) {
    SCOPED_TRACE(c.append);
    write_file(dir / "c4.txt", "old,");
    write_file(dir / "c5.txt", "stale,");  // the roll-over file starts empty in either mode
    JobArgs a = args();
    a.append = c.append;
    a.file_number = 4;
    a.token_count = kCap - 1;  // "bb" is the file's 10,000,001st token item
    EXPECT_EQ(run(call_main, a).result, 3);
    EXPECT_EQ(corpus("c4.txt"), c.first_file);
    EXPECT_EQ(corpus("c5.txt"), "cc,<doc_id=2>,[block_id=1],dd,ee,");
    EXPECT_FALSE(fs::exists(dir / "c6.txt"));
  }
}

// What each job opened, for a host that names the files a job wrote: a
// roll-over, an append at a later number, the single-corpus job's start
// file, a roll-over file that could not be opened, and jobs that opened
// none.
TEST_F(ExtractionJobs, LastCorpusFilesNameWhatTheJobOpened) {
  coll.insert_json({text_doc(R"("doc_ID": 1L, "text": "aa bb cc")")});
  fs::create_directory(dir / "taken1.txt");
  struct Case {
    const char* what;
    JobFn job;
    std::string prefix;
    int32_t append, file_number, token_count;
    std::string uri;  // "" for the collection's
    int64_t files;
    int32_t first, last;
  };
  const std::string unreachable =
      "mongodb://127.0.0.1:" + std::to_string(closed_port()) + "/?serverSelectionTimeoutMS=300";
  const Case cases[] = {
      {"a roll-over", call_main, dir / "c", 0, 4, kCap - 1, "", 2, 4, 5},
      {"an append at a later number", call_legacy, dir / "c", 1, 9, 0, "", 1, 9, 9},
      {"the start file", call_one_doc, dir / "c", 0, 0, 0, "", 1, 0, 0},
      {"a roll-over file refused", call_main, dir / "taken", 0, 0, kCap - 1, "", 1, 0, 0},
      {"a bad URI", call_main, dir / "c", 0, 0, 0, "not a uri", 0, 0, 0},
      {"no server", call_main, dir / "c", 0, 0, 0, unreachable, 0, 0, 0},
      {"no folder", call_main, dir / "none/c", 0, 0, 0, "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobArgs a = args();
    a.prefix = c.prefix;
    a.append = c.append;
    a.file_number = c.file_number;
    a.token_count = c.token_count;
    if (!c.uri.empty()) a.uri = c.uri;
    run(c.job, a);
    graph_korvish_corpus_files files{-7, -7, -7};
    graph_korvish_last_corpus_files(&files);
    EXPECT_EQ(std::make_tuple(files.files, files.first, files.last), std::make_tuple(c.files, c.first, c.last));
  }
  graph_korvish_last_corpus_files(nullptr);  // ignored
}

// --- text_extract_one_doc_handler -------------------------------------------

TEST_F(ExtractionJobs, OneDocWritesOneUnmarkedCorpusOfPositiveDocIds) {
  write_file(dir / "cbow.txt", "old,old,");
  coll.insert_json({
      text_doc(R"("doc_ID": 3L, "block_ID": 1L, "text": "Red fox")"),
      longs(R"({"content_type":"text","graph_status":"true","doc_ID":9L,"text":"jumps high"})"),
      text_doc(R"("doc_ID": 2, "text": "small int")"),  // $gt compares values: selected
      text_doc(R"("doc_ID": 0L, "text": "zero")"),
      text_doc(R"("doc_ID": -4L, "text": "negative")"),
      text_doc(R"("text": "no id")"),
      longs(R"({"content_type":"image","doc_ID":5L,"text":"picture"})"),
  });
  Output o = run(call_one_doc, args());
  EXPECT_EQ(o.result, 6);
  EXPECT_EQ(o.out + o.err, "");
  std::string bow = corpus("cbow.txt");
  ASSERT_EQ(bow.substr(0, 5), "test,");
  // The server's order is not fixed; each document's tokens stay together.
  for (const char* run : {"red,fox,", "jumps,high,", "small,int,"})
    EXPECT_NE(bow.find(run), std::string::npos) << run;
  EXPECT_EQ(bow.size(), std::string("test,red,fox,jumps,high,small,int,").size());
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"cbow.txt", "stop.txt"}));
}

TEST_F(ExtractionJobs, OneDocWithoutMatchesLeavesTheTestItemAlone) {
  write_file(dir / "cbow.txt", "old,");
  EXPECT_EQ(run(call_one_doc, args()).result, 0);
  EXPECT_EQ(corpus("cbow.txt"), "test,");
}

TEST_F(ExtractionJobs, OneDocHeadsEveryRollOverFileWithTheTestItem) {
  // 10,000,002 tokens in four documents: the start file takes 10,000,001.
  std::string quarter;
  for (int i = 0; i < 2'500'000; ++i) quarter += "ab ";
  for (int i = 0; i < 4; ++i) coll.insert(big_text_doc(1, quarter).get());
  coll.insert_json({text_doc(R"("doc_ID": 2L, "text": "ab ab")")});
  write_file(dir / "c0.txt", "untouched,");
  Output o = run(call_one_doc, args());
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(fs::file_size(dir / "cbow.txt"), 5u + 3u * (kCap + 1));
  EXPECT_EQ(corpus("c1.txt"), "test,ab,");
  EXPECT_EQ(corpus("c0.txt"), "untouched,");  // no file numbered 0 is written
}

// --- text_extract_main_handler_old_copy_works --------------------------------

TEST_F(ExtractionJobs, LegacyMarksFromTheStartNumberAndOnlyWhenDocIdRises) {
  coll.insert_json({
      legacy_doc(R"("doc_ID": -1L, "vorn_ID": 1L, "text": "neg")"),
      legacy_doc(R"("doc_ID": 0L, "text": "zero")"),
      legacy_doc(R"("doc_ID": 1L, "vorn_ID": 1L, "block_ID": 9L, "text": "one")"),
      legacy_doc(R"("doc_ID": 1L, "vorn_ID": 2L, "text": "again")"),
      legacy_doc(R"("doc_ID": 2, "block_ID": 3L, "text": "small")"),  // 32-bit
      legacy_doc(R"("doc_ID": 2.5, "vorn_ID": 7, "text": "half")"),    // double: reads 0; 32-bit vorn_ID
      legacy_doc(R"("doc_ID": 3L, "vorn_ID": 4294967296L, "text": "three")"),
      // Selected by initialization_status alone.
      longs(R"({"initialization_status":"false","content_type":"image","graph_status":"true",)"
            R"("doc_ID":4L,"text":"four"})"),
      longs(R"({"initialization_status":"true","doc_ID":5L,"text":"skip"})"),
  });
  Output o = run(call_legacy, args());
  EXPECT_EQ(corpus("c0.txt"),
            "<doc_id=0>,[vorn_id=1],neg,zero,<doc_id=1>,[vorn_id=1],one,[vorn_id=2],again,<doc_id=2>,small,"
            "[vorn_id=7],half,<doc_id=3>,[vorn_id=0],three,<doc_id=4>,four,");
  EXPECT_EQ(o.result, 8);
  EXPECT_EQ(o.out + o.err, "");
}

TEST_F(ExtractionJobs, LegacyAppendFlagIsTheStartDocumentNumber) {
  write_file(dir / "c2.txt", "old,");
  coll.insert_json({
      legacy_doc(R"("doc_ID": 5L, "text": "five")"),
      legacy_doc(R"("doc_ID": 12L, "text": "twelve")"),
      legacy_doc(R"("doc_ID": 13L, "text": "thirteen")"),
  });
  JobArgs a = args();
  a.append = 12;
  a.file_number = 2;
  a.token_count = 10;
  EXPECT_EQ(run(call_legacy, a).result, 13);
  EXPECT_EQ(corpus("c2.txt"), "old,<doc_id=12>,five,twelve,<doc_id=13>,thirteen,");
}

TEST_F(ExtractionJobs, LegacyWithoutMatchesWritesTheStartMarkerAlone) {
  write_file(dir / "c0.txt", "old,");
  JobArgs a = args();
  a.token_count = 8;
  EXPECT_EQ(run(call_legacy, a).result, 8);
  EXPECT_EQ(corpus("c0.txt"), "<doc_id=0>,");
}

// --- failures, for all three jobs --------------------------------------------

struct JobCase {
  const char* name;
  JobFn job;
  const char* first_file;  // the file the job opens first
  const char* bad_uri;
  const char* cursor_out;
  const char* cursor_err;
};
const JobCase kJobs[] = {
    {"main", call_main, "c0.txt",
     "error: graph bow_builder - problem with URI connection to database. \n",
     "error: graph builder - database retrieval problem. \n",
     "error: database error occurred: "},
    {"one_doc", call_one_doc, "cbow.txt",
     "error: graph builder - problem with URI database connection. \n",
     "error: graph builder - database cursor problem. \n",
     "error: database cursor error occurred: "},
    {"legacy", call_legacy, "c0.txt",
     "error: graph builder - problem with URI connecting to database. \n",
     "error: graph builder - error with database collection cursor! \n",
     "error: graph builder - database error occurred: "},
};

TEST_F(ExtractionJobs, BadUriLeavesEveryFileUntouched) {
  for (const JobCase& c : kJobs) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.first_file, "keep,");
    JobArgs a = args();
    a.uri = "not a uri";
    Output o = run(c.job, a);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.out, c.bad_uri);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(corpus(c.first_file), "keep,");
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{c.first_file, "stop.txt"}));
    fs::remove(dir / c.first_file);
  }
}

// A corpus of 4 MB that an earlier run left: a failing server must not cost it.
std::string earlier_corpus() {
  std::string text;
  while (text.size() < (std::size_t{4} << 20)) text += "earlier,tokens,<doc_id=9>,";
  return text;
}

// The job's own lines of out: the driver's log lines ("2026/01/02 03:04:05.0678:
// [ 7190]: DEBUG: cluster: ...", the pid padded to five places), which it
// writes through the handler the library sets for the length of a job (a
// refused login gives two), set aside.
std::string without_driver_lines(const std::string& out) {
  static const std::regex driver_line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d+: \[ *\d+\]: +[A-Z]+: [^\n]*\n)");
  return std::regex_replace(out, driver_line, "");
}

// Whatever keeps the job from reading (nothing listening, a refused login,
// a TLS handshake that fails, a server that never answers), it reports the
// cursor error's two lines, touches no corpus file and returns the count it
// was given.
TEST_F(ExtractionJobs, ServerThatCannotBeReadCostsNoCorpus) {
  gk::testing::PrivateServer guarded("FERRETDB_TEST_ENABLE_NEW_AUTH=true FERRETDB_SETUP_DATABASE=gk_test "
                                     "FERRETDB_SETUP_USERNAME=alice FERRETDB_SETUP_PASSWORD=S3cretPW");
  ASSERT_FALSE(guarded.uri().empty());
  gk::testing::SilentListener silent;
  const std::string port_of_guarded = guarded.uri().substr(guarded.uri().rfind(':') + 1);
  struct Fault {
    const char* what;
    std::string uri, reason;
  };
  const Fault faults[] = {
      {"nothing listening",
       "mongodb://127.0.0.1:" + std::to_string(closed_port()) + "/?serverSelectionTimeoutMS=300",
       "No suitable servers found"},
      {"login refused", "mongodb://alice:wrong@127.0.0.1:" + port_of_guarded + "gk_test?serverSelectionTimeoutMS=2000",
       "Authentication failed"},
      {"TLS handshake fails", coll.uri() + "?tls=true&tlsInsecure=true&connectTimeoutMS=300&serverSelectionTimeoutMS=600",
       "No suitable servers found"},
      {"server never answers", silent.uri() + "?connectTimeoutMS=300&serverSelectionTimeoutMS=600",
       "No suitable servers found"},
  };
  const std::string kept = earlier_corpus();
  for (const Fault& f : faults)
    for (const JobCase& c : kJobs) {
      SCOPED_TRACE(std::string(f.what) + ", " + c.name);
      write_file(dir / c.first_file, kept);
      JobArgs a = args();
      a.uri = f.uri;
      a.append = 0;  // write mode: the file would be emptied first
      a.token_count = 5;
      Output o = run(c.job, a);
      const std::string out = without_driver_lines(o.out);
      EXPECT_EQ(out, c.cursor_out);
      EXPECT_EQ(o.err.rfind(c.cursor_err, 0), 0u) << o.err;
      EXPECT_NE(o.err.find(f.reason), std::string::npos) << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
      EXPECT_EQ(o.err.find("S3cretPW"), std::string::npos) << o.err;
      EXPECT_EQ(o.result, c.job == call_one_doc ? 0 : 5);
      EXPECT_TRUE(read_file(dir / c.first_file) == kept) << "the corpus file changed";
      EXPECT_EQ(graph_korvish_last_error(), out + o.err.substr(0, o.err.size() - 1));
      fs::remove(dir / c.first_file);
    }
}

TEST_F(ExtractionJobs, ClientThatCannotBeMadeIsReportedAsACursorError) {
  // An SRV URI parses, but the client needs the SRV record of a name that
  // cannot resolve. The resolver is kept short in case no DNS answers.
  setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
  JobArgs a = args();
  a.uri = "mongodb+srv://db.example.invalid/";
  a.token_count = 6;
  Output o = run(call_main, a);
  unsetenv("RES_OPTIONS");
  EXPECT_EQ(o.result, 6);
  EXPECT_EQ(o.out, "error: graph builder - database retrieval problem. \n");
  EXPECT_EQ(o.err.rfind("error: database error occurred: ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("db.example.invalid"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir / "c0.txt"));
}

TEST_F(ExtractionJobs, MissingStopWordListStopsBeforeAnyFile) {
  for (const JobCase& c : kJobs) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.first_file, "keep,");
    JobArgs a = args();
    a.stop_words = dir / "missing.txt";
    Output o = run(c.job, a);
    EXPECT_EQ(o.result, -2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "error: stop-word list " + (dir / "missing.txt") + ": No such file or directory\n");
    EXPECT_EQ(corpus(c.first_file), "keep,");
    fs::remove(dir / c.first_file);
  }
}

TEST_F(ExtractionJobs, EmptyStopWordListDropsNothing) {
  write_file(dir / "stop.txt", "");
  coll.insert_json({text_doc(R"("doc_ID": 1L, "text": "the cat")")});
  EXPECT_EQ(run(call_main, args()).result, 2);
  EXPECT_EQ(corpus("c0.txt"), "<doc_id=1>,the,cat,");
}

TEST_F(ExtractionJobs, CorpusFileThatCannotBeOpenedFails) {
  for (const JobCase& c : kJobs) {
    SCOPED_TRACE(c.name);
    JobArgs a = args();
    a.prefix = dir / "missing/c";
    Output o = run(c.job, a);
    EXPECT_EQ(o.result, -2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "error: corpus file " + (dir / "missing/") + c.first_file + ": No such file or directory\n");
  }
}

// What keeps the first corpus file from being written is found before the
// read: here the server accepts and never answers, so a job that asked it
// would report its cursor error after the timeout instead. Each job fails
// at once with the corpus file's line, and makes nothing.
TEST_F(ExtractionJobs, CorpusFolderIsCheckedBeforeTheRead) {
  gk::testing::SilentListener silent;
  write_file(dir / "file", "");
  struct Case {
    const char* what;
    std::string prefix;  // the first file is this + the job's first file name
    const char* reason;
  };
  const Case cases[] = {
      {"no such folder", dir / "nodir/c", "No such file or directory"},
      {"a file in place of the folder", dir / "file/c", "Not a directory"},
      {"a folder in place of the first file", dir / "taken/", "Is a directory"},
  };
  for (const JobCase& job : kJobs)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(job.name) + ": " + c.what);
      fs::create_directories(dir.path() / "taken" / (job.first_file + 1));  // "0.txt" or "bow.txt"
      JobArgs a = args();
      a.uri = silent.uri() + "?connectTimeoutMS=2000&serverSelectionTimeoutMS=2000";
      a.prefix = c.prefix;
      const std::string first = c.prefix + (job.first_file + 1);
      Output o = run(job.job, a);
      EXPECT_EQ(o.result, -2);
      EXPECT_EQ(o.out, "") << "the server was asked";
      EXPECT_EQ(o.err, "error: corpus file " + first + ": " + c.reason + "\n");
      EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"file", "stop.txt", "taken"}));
    }
  // Without permission to make the file (as nobody, since root may).
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  fs::create_directory(dir / "closed");
  JobArgs a = args();
  a.uri = silent.uri() + "?connectTimeoutMS=2000&serverSelectionTimeoutMS=2000";
  a.prefix = dir / "closed/c";
  Output o = run_in_child_with(call_main, a, gk::testing::give_up_root);
  EXPECT_EQ(o.result, -2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "error: corpus file " + (dir / "closed/c0.txt") + ": Permission denied\n");
  EXPECT_TRUE(files_in(dir / "closed").empty());
}

TEST_F(ExtractionJobs, CorpusWriteFailureStopsTheJob) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "ab ";
  coll.insert_json({
      text_doc(R"("doc_ID": 1L, "text": ")" + text + "\""),
      text_doc(R"("doc_ID": 2L, "text": "cd")"),
  });
  // The limit falls inside an item ("<doc_id=1>," and 1,361 items "ab,"
  // make 4,094 bytes): the file is cut back to its last whole item.
  std::string whole = "<doc_id=1>,";
  for (int i = 0; i < 1361; ++i) whole += "ab,";
  JobArgs a = args();
  a.token_count = kCap - 2000;  // rolls over after 6,014 bytes
  Output o = run_with_file_limit(call_main, a, 4096);
  EXPECT_EQ(o.result, -2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "error: corpus file " + (dir / "c0.txt") + ": File too large\n");
  EXPECT_FALSE(fs::exists(dir / "c1.txt"));  // stopped at the failure
  EXPECT_EQ(corpus("c0.txt"), whole);

  // Failing only when the last file is flushed at the close.
  a.token_count = 0;
  o = run_with_file_limit(call_main, a, 4096);
  EXPECT_EQ(o.result, -2);
  EXPECT_EQ(o.err, "error: corpus file " + (dir / "c0.txt") + ": File too large\n");
  EXPECT_EQ(corpus("c0.txt"), whole);
}

// --- faults: full disk, unreadable inputs, over-long names -------------------

TEST_F(ExtractionJobs, FullDiskIsReportedByEveryJob) {
  // The first corpus file is the full device: each job's output is short,
  // so the write fails only when the file is flushed at the close.
  coll.insert_json({text_doc(R"("doc_ID": 1L, "block_ID": 1L, "text": "alpha beta")"),
                    legacy_doc(R"("doc_ID": 2L, "text": "gamma")")});
  for (const JobCase& c : kJobs) {
    SCOPED_TRACE(c.name);
    const std::string why_not = gk::testing::make_full_device(dir / c.first_file);
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    Output o = run(c.job, args());
    EXPECT_EQ(o.result, -2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "error: corpus file " + (dir / c.first_file) + ": No space left on device\n");
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(dir / c.first_file))) << "the device was replaced";
    fs::remove(dir / c.first_file);
  }
}

// A path longer than the system takes: folders of 200 bytes under base.
std::string path_past_the_limit(const std::string& base) {
  std::string path = base;
  while (path.size() <= PATH_MAX) path += "/" + std::string(200, 'p');
  return path;
}

// Each job in a child that an alarm would stop: /dev/zero, a character
// device, would be read for ever.
TEST_F(ExtractionJobs, UnreadableStopWordListStopsBeforeAnyFile) {
  write_file(dir / "file", "the,");
  fs::create_directory(dir / "folder");
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {"/dev/zero", "a character device is not read as a list (a file, a pipe or a FIFO is)"},
      {dir / "folder", "Is a directory"},
      {dir / "file/stop.txt", "Not a directory"},
      {dir / std::string(NAME_MAX + 1, 's'), "File name too long"},
      {path_past_the_limit(dir.path()) + "/stop.txt", "File name too long"},
  };
  for (const JobCase& job : kJobs)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(job.name) + ": " + c.reason);
      write_file(dir / job.first_file, "keep,");
      JobArgs a = args();
      a.stop_words = c.path;
      Output o = run_in_child_with(job.job, a, [] { return ::alarm(20), true; });
      EXPECT_EQ(o.result, -2);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, "error: stop-word list " + gk::testing::shown(c.path) + ": " + c.reason + "\n");
      EXPECT_EQ(corpus(job.first_file), "keep,");
    }
}

TEST_F(ExtractionJobs, OverLongCorpusNamesFailAtTheOpen) {
  // A prefix that makes the file name one byte too long, and one whose path
  // is past the system's limit; each job's first file is the one refused.
  const std::string long_name = dir / std::string(NAME_MAX + 1 - std::string("0.txt").size(), 'c');
  const std::string long_path = path_past_the_limit(dir.path()) + "/c";
  for (const JobCase& job : kJobs)
    for (const std::string& prefix : {long_name, long_path}) {
      SCOPED_TRACE(std::string(job.name) + ": prefix of " + std::to_string(prefix.size()) + " bytes");
      JobArgs a = args();
      a.prefix = prefix;
      Output o = run(job.job, a);
      EXPECT_EQ(o.result, -2);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, "error: corpus file " + gk::testing::shown(prefix + (job.first_file + 1)) +
                           ": File name too long\n");
    }
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"stop.txt"}));
}

TEST_F(ExtractionJobs, FilesWithoutPermissionFailAsNonRoot) {
  // Root reads and writes anything: the job runs in a child that gives up
  // root. The child's folders are open to it, one file or folder is not.
  coll.insert_json({text_doc(R"("doc_ID": 1L, "text": "alpha")")});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  fs::create_directory(dir / "out");
  ASSERT_EQ(::chmod((dir / "out").c_str(), 0777), 0);
  fs::create_directory(dir / "closed");
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0555), 0);
  write_file(dir / "secret.txt", "the,");
  ASSERT_EQ(::chmod((dir / "secret.txt").c_str(), 0), 0);
  struct Case {
    std::string stop_words, prefix, err;
  };
  const Case cases[] = {
      {dir / "secret.txt", dir / "out/c", "error: stop-word list " + (dir / "secret.txt") + ": Permission denied\n"},
      {dir / "stop.txt", dir / "closed/c", "error: corpus file " + (dir / "closed/c0.txt") + ": Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    JobArgs a = args();
    a.stop_words = c.stop_words;
    a.prefix = c.prefix;
    Output o = run_in_child_with(call_main, a, gk::testing::give_up_root);
    EXPECT_EQ(o.result, -2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_TRUE(files_in(dir / "out").empty());
  EXPECT_TRUE(files_in(dir / "closed").empty());
}

TEST_F(ExtractionJobs, OverLongNamesGiveAClearResult) {
  // Names far past what the server takes are its errors, reported as a
  // cursor error with the message cut to the driver's buffer; a text field
  // name that no document has gives no text.
  coll.insert_json({text_doc(R"("doc_ID": 1L, "text": "alpha beta")")});
  const std::string huge(100'000, 'n');
  struct Case {
    const char* what;
    std::string JobArgs::*field;
    bool cursor_error;
    const char* corpus;
  };
  const Case cases[] = {
      {"database name", &JobArgs::db, true, ""},
      {"collection name", &JobArgs::collection, true, ""},
      {"text field name", &JobArgs::text_key, false, "<doc_id=1>,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobArgs a = args();
    a.*c.field = huge;
    a.token_count = 4;
    Output o = run(call_main, a);
    EXPECT_EQ(o.result, 4);
    EXPECT_EQ(corpus("c0.txt"), c.corpus);
    if (!c.cursor_error) {
      EXPECT_EQ(o.out + o.err, "");
      continue;
    }
    EXPECT_EQ(o.out, "error: graph builder - database retrieval problem. \n");
    EXPECT_EQ(o.err.rfind("error: database error occurred: ", 0), 0u) << o.err.substr(0, 200);
    EXPECT_LT(o.err.size(), 600u);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
  }
}

// --- faults of a real server: gone from the start, killed mid-cursor ---------

TEST_F(ExtractionJobs, UnreachableServerAThousandTimesKeepsNothing) {
  // Each run goes through the driver: client, server selection, a refused
  // connection, the cursor error; descriptors and heap must stay level.
  JobArgs a = args();
  a.uri = "mongodb://127.0.0.1:" + std::to_string(closed_port()) + "/?serverSelectionTimeoutMS=100";
  auto run_quietly = [&](int times) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int ok = 0;
    for (int i = 0; i < times; ++i) ok += call_main(a) == 0;
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, times);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), times);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "error: graph builder - database retrieval problem. \n");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), times);
  };
  run_quietly(20);  // the driver's one-time allocations
  const int descriptors = gk::testing::open_descriptors();
  const std::size_t heap = gk::testing::heap_in_use();
  run_quietly(1000);
  EXPECT_EQ(gk::testing::open_descriptors(), descriptors);
  EXPECT_LT(gk::testing::heap_in_use(), heap + 64 * 1024) << "heap grew over 1,000 jobs";
  EXPECT_FALSE(fs::exists(dir / "c0.txt")) << "a job that read nothing opened a corpus file";
}

// Texts of 2,000 distinct six-letter words: the server's first batch of 101
// documents makes more than the corpus writer's 1 MiB buffer.
std::string long_text(int doc) {
  std::string text;
  for (int t = 0; t < 2000; ++t) {
    unsigned n = static_cast<unsigned>(doc) * 2000u + static_cast<unsigned>(t);
    text += 'w';
    for (int k = 0; k < 5; ++k, n /= 26) text += static_cast<char>('a' + n % 26);
    text += ' ';
  }
  return text;
}

// Stops a child and waits until it has stopped: true when it did.
bool stop_child(pid_t child) {
  int status = 0;
  return ::kill(child, SIGSTOP) == 0 && ::waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status);
}

// The long collection on a private server, and its whole corpus from a run
// without faults.
class LongCursor : public ExtractionJobs {
 protected:
  static constexpr int kDocs = 250;
  void SetUp() override {
    ASSERT_FALSE(server.uri().empty());
    ASSERT_EQ(server.insert("gk_test", "long", kDocs, [](int i) { return big_text_doc(i, long_text(i)); }), "");
    a = args();
    a.db = "gk_test";
    a.collection = "long";
    a.uri = server.uri();
    a.prefix = dir / "full";
    Output full = run(call_main, a);
    ASSERT_EQ(full.out + full.err, "");
    ASSERT_EQ(full.result, kDocs * 2000);
    whole = corpus("full0.txt");
  }

  // Runs the job with the corpus file a FIFO read by the test: once the
  // job's first 1 MiB flush arrives, the job is held in that write, inside
  // the server's first batch of 101 documents, while fault() strikes the
  // server; then everything is read to the end of file, which comes only
  // when the job has closed the file. Returns what the file received.
  template <class Fault>
  std::string run_with_fault(Fault fault, Output& cut) {
    a.prefix = dir / "cut";
    const std::string fifo = dir / "cut0.txt";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int descriptors = gk::testing::open_descriptors();
    std::string written;
    bool ended = false;
    // Should the reader give up, the job's write fails instead of killing
    // the test program.
    auto* old_pipe_handler = std::signal(SIGPIPE, SIG_IGN);
    std::thread reader([&] {
      gk::UniqueFd fd(::open(fifo.c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd) return;
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 30'000) != 1) return;
      fault();
      char buf[65536];
      while (::poll(&p, 1, 30'000) == 1) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n <= 0) {
          ended = n == 0;
          return;
        }
        written.append(buf, static_cast<std::size_t>(n));
      }
    });
    cut = run(call_main, a);
    reader.join();
    std::signal(SIGPIPE, old_pipe_handler);
    EXPECT_TRUE(ended) << "the job did not close its corpus file";
    EXPECT_EQ(gk::testing::open_descriptors(), descriptors);
    return written;
  }

  // The cursor error's lines, and a corpus that is the full run's corpus up
  // to a document marker: every document read before the fault, whole.
  void expect_cut_at_a_document(const Output& cut, const std::string& written) {
    EXPECT_EQ(cut.out, "error: graph builder - database retrieval problem. \n");
    const std::string head = "error: database error occurred: ";
    EXPECT_EQ(cut.err.substr(0, head.size()), head) << cut.err;
    EXPECT_GT(cut.err.size(), head.size() + 1);
    EXPECT_EQ(cut.err.find('\n'), cut.err.size() - 1) << cut.err;
    ASSERT_GT(written.size(), std::size_t{1} << 20);
    ASSERT_LT(written.size(), whole.size());
    EXPECT_EQ(whole.compare(0, written.size(), written), 0) << "not a prefix of the full corpus";
    EXPECT_EQ(whole.compare(written.size(), 8, "<doc_id="), 0) << "cut inside a document";
    const auto markers = std::count(written.begin(), written.end(), '<');
    EXPECT_EQ(cut.result, std::count(written.begin(), written.end(), ',') - markers);
    EXPECT_EQ(graph_korvish_last_error(), cut.out + cut.err.substr(0, cut.err.size() - 1));
  }

  gk::testing::PrivateServer server;
  JobArgs a;
  std::string whole;
};

TEST_F(LongCursor, ServerKilledInTheMiddle) {
  Output cut;
  const std::string written = run_with_fault([&] { server.stop(); }, cut);
  expect_cut_at_a_document(cut, written);

  // The process goes on: the next job, on the shared server, works.
  coll.insert_json({text_doc(R"("doc_ID": 5L, "text": "after the kill")")});
  Output next = run(call_main, args());
  EXPECT_EQ(next.out + next.err, "");
  EXPECT_EQ(next.result, 2);
  EXPECT_EQ(corpus("c0.txt"), "<doc_id=5>,after,kill,");
}

// A server that stops answering holds the job only as long as the URI's
// socketTimeoutMS lets each wait last (the default is five minutes).
TEST_F(LongCursor, ServerStalledInTheMiddleHoldsTheJobForTheUrisTimeout) {
  a.uri = server.uri() + "?socketTimeoutMS=1000";
  Output cut;
  const auto start = std::chrono::steady_clock::now();
  const std::string written = run_with_fault([&] { ::kill(server.pid(), SIGSTOP); }, cut);
  const auto held = std::chrono::steady_clock::now() - start;
  ::kill(server.pid(), SIGCONT);
  expect_cut_at_a_document(cut, written);
  EXPECT_NE(cut.err.find("socket error or timeout"), std::string::npos) << cut.err;
  EXPECT_LT(held, std::chrono::seconds(60)) << "the wait was not bounded by the URI";
}

// A job killed at any point leaves whole items: the kernel gets only writes
// that end at an item's comma. A later append goes on after them.
TEST_F(LongCursor, KilledJobLeavesWholeItemsAndAnAppendGoesOnAfterThem) {
  a.prefix = dir / "killed";
  const std::string file = dir / "killed0.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    ::freopen("/dev/null", "w", stdout);
    ::_exit(call_main(a) >= 0 ? 0 : 1);
  }
  // Stopped first (a stop waits for a write in progress to end), so that no
  // write is cut by the kill itself.
  struct stat st {};
  for (int i = 0; i < 3000 && (::stat(file.c_str(), &st) != 0 || st.st_size == 0); ++i) ::usleep(1000);
  ASSERT_TRUE(stop_child(child));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the job ended before it was killed";
  const std::string left = corpus("killed0.txt");
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.back(), ',') << "the file ends inside an item";
  EXPECT_EQ(whole.compare(0, left.size(), left), 0);

  // Also a file that a writer without this rule left cut inside an item is
  // mended before an append: the half item goes, the new items follow.
  write_file(file, left + "wabc");
  coll.insert_json({text_doc(R"("doc_ID": 1L, "text": "appended")")});
  JobArgs more = args();
  more.prefix = dir / "killed";
  more.append = 1;
  Output o = run(call_main, more);
  EXPECT_EQ(o.err, "note: corpus file " + file +
                       ": 4 bytes of an item that an interrupted writer left unfinished were removed before "
                       "appending\n");
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(corpus("killed0.txt") == left + "<doc_id=1>,appended,");
  EXPECT_STREQ(graph_korvish_last_error(), "") << "a mended file is no failure";
}

// Two jobs on one corpus prefix: the second fails at once and touches
// nothing; the first completes as if it had been alone.
TEST_F(LongCursor, SecondWriterOnTheSameCorpusFailsAtOnce) {
  a.prefix = dir / "shared";
  const std::string file = dir / "shared0.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    ::freopen("/dev/null", "w", stdout);
    const int32_t n = call_main(a);
    ::_exit(n == kDocs * 2000 ? 0 : 1);
  }
  struct stat st {};
  for (int i = 0; i < 3000 && (::stat(file.c_str(), &st) != 0 || st.st_size == 0); ++i) ::usleep(1000);
  ASSERT_TRUE(stop_child(child));  // the first job holds the file
  const std::string held = corpus("shared0.txt");
  for (const JobCase& c : kJobs) {
    if (c.job == call_one_doc) continue;  // another file name
    SCOPED_TRACE(c.name);
    Output second = run(c.job, a);
    EXPECT_EQ(second.result, -2);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "error: corpus file " + file + ": another job is using this file\n");
    EXPECT_TRUE(corpus("shared0.txt") == held) << "the second job touched the file";
  }
  ::kill(child, SIGCONT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(corpus("shared0.txt") == whole);
}

// A job that has rolled over from its first file to the next still holds
// the first: a second job on the same prefix fails at once and rewrites
// nothing, a reader (the graph job) is refused, and the first job's corpus
// comes out whole. Once it is done, the files are free.
TEST_F(LongCursor, FirstFileIsHeldUntilTheJobsLastFile) {
  a.prefix = dir / "held";
  a.token_count = kCap - 1000;  // rolls over to held1.txt after 1,001 tokens
  const std::string first = dir / "held0.txt", second = dir / "held1.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    ::freopen("/dev/null", "w", stdout);
    ::_exit(call_main(a) == kDocs * 2000 - 1001 ? 0 : 1);
  }
  struct stat st {};
  for (int i = 0; i < 3000 && (::stat(second.c_str(), &st) != 0 || st.st_size == 0); ++i) ::usleep(1000);
  ASSERT_TRUE(stop_child(child));  // writing held1.txt
  ASSERT_GT(st.st_size, 0);
  const std::string held = corpus("held0.txt");
  for (const JobCase& c : kJobs) {
    if (c.job == call_one_doc) continue;  // another file name
    SCOPED_TRACE(c.name);
    JobArgs b = a;
    b.token_count = 0;
    Output o = run(c.job, b);
    EXPECT_EQ(o.result, -2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "error: corpus file " + first + ": another job is using this file\n");
    EXPECT_TRUE(corpus("held0.txt") == held) << "the second job rewrote the first file";
  }
  write_file(dir / "v.txt", "wa,");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(graph_builder(nullptr, nullptr, a.prefix.c_str(), (dir / "v.txt").c_str(), 1, 100, 2, 2, 1,
                          (dir / "g.txt").c_str()),
            -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "graph_builder: " + first + ": another job is writing this file\n");
  ::kill(child, SIGCONT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(corpus("held0.txt") + corpus("held1.txt") == whole) << "the first job's corpus is not whole";
  gk::output::InPlaceFile free_again;
  EXPECT_FALSE(gk::output::open_in_place(first, gk::output::InPlaceMode::append, free_again));
}

// What another user (nobody) planted in a sticky folder such as /tmp under
// the name of root's first corpus file: a link to a file of root's, a FIFO
// that nobody reads, a 0666 file of theirs. Each job fails with one line;
// the link's target stays whole, nothing reaches the FIFO, their file stays
// as it was.
TEST_F(ExtractionJobs, WhatAnotherUserPlantedInAStickyFolderIsNotWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  coll.insert_json({text_doc(R"("doc_ID": 1L, "text": "private words")")});
  const std::string shared = gk::testing::sticky_shared_folder(dir);
  const std::string secret = dir / "secret.txt";
  write_file(secret, "root only");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  enum class Planted { link, fifo, file };
  for (const JobCase& c : kJobs)
    for (Planted kind : {Planted::link, Planted::fifo, Planted::file}) {
      const char* names[] = {"link", "FIFO", "file"};
      SCOPED_TRACE(std::string(c.name) + ", " + names[static_cast<int>(kind)]);
      const std::string planted = shared + "/" + c.first_file;
      ASSERT_TRUE(kind == Planted::link   ? gk::testing::symlink_as_nobody(secret, planted)
                  : kind == Planted::fifo ? gk::testing::fifo_as_nobody(planted)
                                          : gk::testing::file_as_nobody(planted, "theirs,"));
      gk::UniqueFd reader;
      if (kind == Planted::fifo) reader.reset(::open(planted.c_str(), O_RDONLY | O_NONBLOCK));
      JobArgs a = args();
      a.prefix = shared + "/c";
      Output o = run(c.job, a);
      EXPECT_EQ(o.result, -2);
      EXPECT_EQ(o.err, "error: corpus file " + planted + ": " +
                           (kind == Planted::link
                                ? "a symbolic link of another user in a sticky world-writable folder is not followed"
                                : "a file or FIFO of another user in a sticky world-writable folder is not written") +
                           "\n");
      EXPECT_EQ(read_file(secret), "root only");
      char got[64];
      if (kind == Planted::fifo) EXPECT_LE(::read(reader.get(), got, sizeof got), 0) << "the corpus reached the FIFO";
      if (kind == Planted::file) EXPECT_EQ(read_file(planted), "theirs,");
      fs::remove(planted);
    }
}

TEST_F(ExtractionJobs, NullArgumentsAreRefused) {
  JobArgs a = args();
  // Each job with each of its pointer arguments null in turn.
  const char* pointers[] = {"db_name", "collection_name", "uri_string", "stop_words_path", "corpus_prefix", "text_key"};
  for (const JobCase& c : kJobs)
    for (const char* name : pointers) {
      SCOPED_TRACE(std::string(c.name) + ", " + name);
      const char* args[6] = {a.db.c_str(), a.collection.c_str(), a.uri.c_str(), a.stop_words.c_str(),
                             a.prefix.c_str(), a.text_key.c_str()};
      for (std::size_t k = 0; k < 6; ++k)
        if (std::string(pointers[k]) == name) args[k] = nullptr;
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      int32_t result;
      std::string job;
      if (c.job == call_main) {
        job = "text_extract_main_handler";
        result = text_extract_main_handler(args[0], args[1], 0, args[2], args[3], args[4], args[5], 0, 0);
      } else if (c.job == call_one_doc) {
        job = "text_extract_one_doc_handler";
        result = text_extract_one_doc_handler(args[0], args[1], args[2], args[3], args[4], args[5]);
      } else {
        job = "text_extract_main_handler_old_copy_works";
        result = text_extract_main_handler_old_copy_works(args[0], args[1], 0, args[2], args[3], args[4], args[5], 0, 0);
      }
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), job + ": " + name + " is NULL\n");
      EXPECT_EQ(result, std::string(name) == "uri_string" ? -1 : -2);
      EXPECT_TRUE(files_in(dir.path()) == std::vector<std::string>{"stop.txt"});
    }
}

// Out of memory is the job's failure result and a line, not an exception
// that kills the host.
TEST_F(ExtractionJobs, OutOfMemoryGivesTheFailureResultAndALine) {
  if (!gk::testing::address_space_limits_work()) GTEST_SKIP() << "AddressSanitizer reserves the address space";
  JobArgs a = args();
  Output o = run_in_child_with(call_main, a, [] {
    gk::testing::limit_address_space(64 << 10);
    return true;
  });
  EXPECT_EQ(o.result, -2);
  EXPECT_EQ(o.err, "text_extract_main_handler: out of memory\n");
  EXPECT_FALSE(fs::exists(dir / "c0.txt"));
}

// --- the Brown corpus sample, end to end -------------------------------------

std::string sample_dir() {
  const char* cache = std::getenv("GRAPH_KORVISH_CACHE");
  std::string base = cache ? cache : std::string(std::getenv("HOME")) + "/.cache/graph_korvish";
  return base + "/brown";
}

// doc -> block -> tokens, and the doc markers in file order.
struct ParsedCorpus {
  std::map<int, std::map<int, std::string>> blocks;
  std::vector<int> doc_order;
};
ParsedCorpus parse_corpus(const std::string& text) {
  ParsedCorpus p;
  int doc = -1, block = -1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t comma = text.find(',', pos);
    std::string item = text.substr(pos, comma - pos);
    pos = comma + 1;
    if (item.rfind("<doc_id=", 0) == 0) {
      doc = std::stoi(item.substr(8));
      p.doc_order.push_back(doc);
    } else if (item.rfind("[block_id=", 0) == 0) {
      block = std::stoi(item.substr(10));
      p.blocks[doc][block];
    } else {
      p.blocks[doc][block] += item + ",";
    }
  }
  return p;
}

TEST_F(ExtractionJobs, BrownSampleMatchesTheTokenPipeline) {
  if (!fs::exists(sample_dir() + "/.complete")) GTEST_SKIP() << "run scripts/fetch-sample.sh";
  constexpr std::size_t kFiles = 12;
  gk::tools::SampleLoad loaded;
  std::string error;
  ASSERT_TRUE(gk::tools::load_sample(coll.uri(), coll.db(), coll.name(), sample_dir(), kFiles,
                                     &loaded, &error))
      << error;
  write_file(dir / "stop.txt", "the,of,and,to,a,in,that,is,was,he,for,it,with,as,his,on,be,at,");
  Output o = run(call_main, args());
  ASSERT_EQ(o.out + o.err, "");

  // The reference: the exported tokenizer and stop-word test on each line.
  int32_t stops = 18;
  ParsedCorpus want;
  std::ifstream list(sample_dir() + "/files.txt");
  std::string name;
  int64_t tokens = 0, documents = 0;
  for (int doc = 1; doc <= static_cast<int>(kFiles) && std::getline(list, name); ++doc) {
    want.doc_order.push_back(doc);
    std::ifstream in(sample_dir() + "/" + name + ".txt");
    int block = 0;
    for (std::string line; std::getline(in, line);) {
      std::string& out = want.blocks[doc][++block];
      ++documents;
      for (int32_t i = 0, n = tokenizer(line.data()); i < n; ++i)
        if (!stop_words_checker(my_tokens[i], stops)) out += std::string(my_tokens[i]) + ",", ++tokens;
    }
  }
  EXPECT_EQ(loaded.files, static_cast<int64_t>(kFiles));
  EXPECT_EQ(loaded.documents, documents);
  EXPECT_EQ(o.result, tokens);
  ParsedCorpus got = parse_corpus(corpus("c0.txt"));
  EXPECT_EQ(got.doc_order, want.doc_order);
  EXPECT_TRUE(got.blocks == want.blocks);
}

// The demo's bow step reads the sample a file a document: the unmarked job
// must give the very corpus it gives from a paragraph a document (both
// collections are read in the order they were written).
TEST_F(ExtractionJobs, OneDocCorpusIsTheSameFromEitherSampleShape) {
  if (!fs::exists(sample_dir() + "/.complete")) GTEST_SKIP() << "run scripts/fetch-sample.sh";
  constexpr std::size_t kFiles = 12;
  TestCollection by_file;
  gk::tools::SampleLoad paragraphs, files;
  std::string error;
  ASSERT_TRUE(gk::tools::load_sample(coll.uri(), coll.db(), coll.name(), sample_dir(), kFiles, &paragraphs, &error))
      << error;
  ASSERT_TRUE(gk::tools::load_sample(by_file.uri(), by_file.db(), by_file.name(), sample_dir(), kFiles, &files,
                                     &error, gk::tools::SampleShape::files))
      << error;
  EXPECT_EQ(files.files, static_cast<int64_t>(kFiles));
  EXPECT_EQ(files.documents, static_cast<int64_t>(kFiles));
  EXPECT_GT(paragraphs.documents, 10 * files.documents);

  Output o = run(call_one_doc, args());
  JobArgs other = args();
  other.collection = by_file.name();
  other.prefix = dir / "f";
  Output f = run(call_one_doc, other);
  EXPECT_EQ(o.out + o.err + f.out + f.err, "");
  EXPECT_GT(o.result, 10'000);
  EXPECT_EQ(f.result, o.result);
  const std::string want = corpus("cbow.txt");
  EXPECT_GT(want.size(), 100'000u);
  EXPECT_TRUE(read_file(dir / "fbow.txt") == want);
}

}  // namespace

