// The raster job against real faults of the machine and the server: a full
// file system, the file size limit, too few descriptors, too little memory,
// a server that stops answering, a document that another writer changes.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "graph_korvish.h"
#include "image/raster_job.h"
#include "raster_job_support.h"
#include "support/child_process.h"
#include "support/server_proxy.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using namespace gk::testing::raster;
using gk::testing::ServerProxy;

// An image document with an _id of its own, for the lines that name it.
void named_image(Job& job, const std::string& id, const std::string& name, long long cx, long long cy) {
  job.image_json(R"("_id": ")" + id + R"(", "external_files": ")" + name + R"(", "coords_cx": )" + long_json(cx) +
                 R"(, "coords_cy": )" + long_json(cy));
}

std::string line_about(const std::string& id) { return "bulk_image_handler: document { \"_id\" : \"" + id + "\" }"; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// ---------------------------------------------------------------------------
// The machine: each raster it keeps from being converted is a failure that
// names the document and the reason, and the job goes on.

// A small tmpfs over the image folder, in a mount namespace of the test
// program's own, so that nothing outlives it.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& where, const char* size) {
    if (::geteuid() != 0) return;
    static const bool own_namespace =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    mounted_ = own_namespace && ::mount("gk-test", where.c_str(), "tmpfs", 0,
                                        ("size=" + std::string(size) + ",mode=0755").c_str()) == 0;
    if (mounted_) where_ = where;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_ = false;
};

TEST(RasterJob, AFullDiskFailsEachRasterItCannotWriteAndTheJobGoesOn) {
  Job job;
  SmallFileSystem disk(job.folder_path(), "256k");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  // Three rasters of noise, whose PNGs are larger than they are, and a
  // filler that leaves less room than any of those PNGs needs; a tiny
  // raster last, whose PNG fits.
  for (const char* id : {"a", "b", "c"}) {
    write_file(job.path(std::string(id) + ".ras"), noise(64 * 64 * 3, id[0]));
    named_image(job, id, std::string(id) + ".ras", 64, 64);
  }
  write_file(job.path("b.png"), "earlier");
  write_file(job.path("tiny.ras"), raster_bytes(6, 1));
  named_image(job, "tiny", "tiny.ras", 2, 3);
  constexpr std::uintmax_t kLeft = 8 * 1024;
  for (int i = 0; i < 100 && fs::space(job.folder_path()).available > kLeft; ++i) {
    const std::uintmax_t room = fs::space(job.folder_path()).available - kLeft;
    write_file(job.path("filler" + std::to_string(i)), std::string(std::min<std::uintmax_t>(room, 64 * 1024), 'f'));
  }
  ASSERT_LE(fs::space(job.folder_path()).available, kLeft);
  auto before = job.docs();
  const std::set<std::string> files_before = job.files();

  Output o = job.run();
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, line_about("a") + " not converted: " + job.path("a.png") + ": No space left on device\n" +
                       line_about("b") + " not converted: " + job.path("b.png") + ": No space left on device\n" +
                       line_about("c") + " not converted: " + job.path("c.png") + ": No space left on device\n");
  EXPECT_EQ(graph_korvish_last_error(), o.err.substr(0, o.err.size() - 1));
  expect_report(last_report(), {.documents = 4, .converted = 1, .failed = 3});
  graph_korvish_image_counts counts;
  graph_korvish_last_image_counts(&counts);
  EXPECT_EQ(counts.not_written, 3) << "the older form counts a failure as a PNG not written";
  auto after = job.docs();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i].json, before[i].json);
  EXPECT_EQ(after[3].file, "tiny.png");
  // Nothing half-written or temporary is left, the earlier PNG is whole.
  EXPECT_EQ(read_file(job.path("b.png")), "earlier");
  std::set<std::string> files_after = files_before;
  files_after.insert("img/tiny.png");
  EXPECT_EQ(job.files(), files_after);
}

TEST(RasterJob, PngPastTheFileSizeLimitIsAbandonedWholeAndTheJobGoesOn) {
  // In a child whose files may not grow past 64 KiB: the 192 KiB PNG of the
  // big raster fails part way; the small one after it is written.
  Job job;
  write_file(job.path("big.ras"), noise(256 * 256 * 3));
  named_image(job, "big", "big.ras", 256, 256);
  const std::string small = raster_bytes(6, 4);
  write_file(job.path("small.ras"), small);
  job.image("small.ras", 2, 3);
  write_file(job.path("big.png"), "earlier");
  auto before = job.docs();

  const auto child = job.run_in_child_with_output([] {
    gk::testing::limit_file_size(64 * 1024);
    return true;
  });
  ASSERT_TRUE(child.finished);
  EXPECT_EQ(child.result.result, 0);
  EXPECT_EQ(child.err, line_about("big") + " not converted: " + job.path("big.png") + ": File too large\n");
  EXPECT_TRUE(child.result.failed) << "the host hears of the failure";
  expect_report(child.result.report, {.documents = 2, .converted = 1, .failed = 1});
  auto after = job.docs();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].json, before[0].json);
  EXPECT_EQ(after[1].file, "small.png");
  expect_png(job.path("small.png"), 3, 2, PNG_COLOR_TYPE_GRAY, small);
  // No half-written PNG, no temporary file, the earlier file as it was.
  EXPECT_EQ(read_file(job.path("big.png")), "earlier");
  EXPECT_EQ(job.files(), (std::set<std::string>{"img/big.ras", "img/big.png", "img/small.ras", "img/small.png"}));

  // Without the limit the same raster converts.
  expect_quiet(job.run());
  expect_png(job.path("big.png"), 256, 256, PNG_COLOR_TYPE_RGB, read_file(job.path("big.ras")));
}

// Raises a limit step by step until the document converts: every run before
// that one must fail aloud, and no run may leave the raster alone in silence.
// Returns the failure lines of the runs, for a look at where each struck.
template <class Limit>
std::vector<std::string> failures_up_to_success(Job& job, const std::string& id, int steps, Limit limit_at) {
  std::vector<std::string> failures;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const auto child = job.run_in_child_with_output([&] {
      limit_at(step);
      return true;
    });
    EXPECT_TRUE(child.finished) << child.err;
    if (job.docs()[0].updated) {
      EXPECT_EQ(child.err, "");
      EXPECT_EQ(child.result.report.converted, 1);
      return failures;
    }
    EXPECT_TRUE(child.result.failed) << "the raster was left alone and the job said nothing: " << child.err;
    EXPECT_EQ(child.result.report.missing + child.result.report.wrong_size + child.result.report.not_written, 0)
        << "a failure counted as a document left alone";
    for (const std::string& line : lines_of(child.err)) {
      failures.push_back(line);
      // A document's failure names it; else the server could not be
      // reached at all, which the cursor error says.
      const bool named = line.starts_with(line_about(id) + " not converted: ");
      EXPECT_TRUE(named || line.starts_with("error:  database generated - an error occurred: ")) << line;
    }
  }
  ADD_FAILURE() << "the document never converted";
  return failures;
}

bool any_ends_with(const std::vector<std::string>& lines, const std::string& tail) {
  for (const std::string& line : lines)
    if (line.ends_with(tail)) return true;
  return false;
}

TEST(RasterJob, TooFewDescriptorsFailTheRasterAndNameIt) {
  Job job;
  write_file(job.path("scan.ras"), raster_bytes(6, 1));
  named_image(job, "scan", "scan.ras", 2, 3);
  // The lowest free descriptor of the child: its limit starts there, and
  // each step lets the job open one more.
  const int lowest = ::dup(0);
  ::close(lowest);
  const auto failures = failures_up_to_success(job, "scan", 12, [&](int step) {
    const rlim_t n = static_cast<rlim_t>(lowest + step);
    rlimit limit{n, n};
    ::setrlimit(RLIMIT_NOFILE, &limit);
  });
  // On the way up the raster could not be opened, then its PNG.
  EXPECT_TRUE(any_ends_with(failures, job.path("scan.ras") + ": Too many open files"));
  EXPECT_TRUE(any_ends_with(failures, job.path("scan.png") + ": Too many open files"));
  expect_png(job.path("scan.png"), 3, 2, PNG_COLOR_TYPE_GRAY, raster_bytes(6, 1));
  EXPECT_EQ(job.files(), (std::set<std::string>{"img/scan.ras", "img/scan.png"}));
}

TEST(RasterJob, MemoryThatRunsOutFailsTheRasterAndNamesIt) {
  if (!gk::testing::address_space_limits_work()) GTEST_SKIP() << "AddressSanitizer reserves the address space";
  // One row of 8 MiB: the job holds it once whole and the encoder a few rows
  // of it, so that as the limit rises the raster's buffer fails first, then
  // the encoder's.
  constexpr long long kWidth = 8 << 20;
  Job job;
  {
    std::FILE* f = std::fopen(job.path("wide.ras").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(fileno(f), kWidth), 0);
    std::fclose(f);
  }
  named_image(job, "wide", "wide.ras", 1, kWidth);
  const auto failures = failures_up_to_success(job, "wide", 16, [](int step) {
    gk::testing::limit_address_space(static_cast<rlim_t>(step + 1) * 4 << 20);
  });
  EXPECT_TRUE(any_ends_with(failures, job.path("wide.ras") + ": Cannot allocate memory"));
  EXPECT_TRUE(any_ends_with(failures, job.path("wide.png") + ": Cannot allocate memory"));
  EXPECT_EQ(job.files(), (std::set<std::string>{"img/wide.ras", "img/wide.png"}));
}

// ---------------------------------------------------------------------------
// The server.

// Short waits, so that a stall costs the test little.
constexpr const char* kShortWaits = "socketTimeoutMS=500&connectTimeoutMS=500&serverSelectionTimeoutMS=500";

// A document that another writer changes between the job's read and its
// update: the update matches nothing, which the driver calls a success.
TEST(RasterJob, LeavesADocumentChangedSinceItWasReadAlone) {
  Job job;
  named_image(job, "changed", "scan.ras", 2, 3);
  write_file(job.path("scan.ras"), raster_bytes(18, 9));
  named_image(job, "kept", "kept.ras", 2, 3);
  write_file(job.path("kept.ras"), raster_bytes(6, 1));
  bool edited = false;
  ServerProxy proxy(job.coll().uri(), [&](const std::string& command) {
    if (command == "update" && !edited) {
      // Another writer points the document at a new scan. (A field merely
      // added would still match: the selector names the fields read.)
      gk::db::ClientPtr other(mongoc_client_new(job.coll().uri().c_str()));
      gk::db::CollectionPtr coll(mongoc_client_get_collection(other.get(), job.coll().db().c_str(),
                                                              job.coll().name().c_str()));
      BsonPtr which(BCON_NEW("_id", BCON_UTF8("changed")));
      BsonPtr edit(BCON_NEW("$set", "{", "external_files", BCON_UTF8("rescan.ras"), "}"));
      edited = mongoc_collection_update_one(coll.get(), which.get(), edit.get(), nullptr, nullptr, nullptr);
    }
    return ServerProxy::Action::forward;
  });
  Output o = job.run_with(proxy.uri(kShortWaits), 0, 0, job.folder());
  ASSERT_TRUE(edited);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, line_about("changed") + " left alone: it changed after it was read (the update matched nothing); " +
                       job.path("scan.png") + " is written\n");
  EXPECT_STREQ(graph_korvish_last_error(), "") << "another writer's change is no failure of the job";
  // Converted counts only the document that was updated.
  expect_report(last_report(), {.documents = 2, .converted = 1, .changed = 1});
  // The PNG stays written; the other writer's change stands.
  expect_png(job.path("scan.png"), 3, 2, PNG_COLOR_TYPE_RGB, raster_bytes(18, 9));
  auto docs = job.docs();
  EXPECT_EQ(docs[0].file, "rescan.ras");
  EXPECT_FALSE(docs[0].updated);
  EXPECT_EQ(docs[1].file, "kept.png");
}

struct StallCase {
  const char* what;
  const char* command;  // the command the server does not answer
  int pass;             // how many of that command it answers first
  int others;           // documents of no raster after the five rasters
  int converted;        // documents converted before the stall
  std::vector<std::string> tail;  // the lines the job ends with, after the path of the images: %FOLDER%
  graph_korvish_image_report report;
};

std::string replaced(std::string text, const std::string& folder) {
  for (std::size_t at; (at = text.find("%FOLDER%")) != std::string::npos;) text.replace(at, 8, folder);
  return text;
}

// A server that stops answering holds the job once, for the URI's
// socketTimeoutMS: the job says so, stops there, and counts what it did not
// come to.
TEST(RasterJob, AServerThatStopsAnsweringStopsTheJobAtOnce) {
  const std::string no_answer = "the server gave no answer in 0.5 s (socketTimeoutMS)";
  const std::string cursor = "error:  database generated - an error occurred: ";
  const std::vector<StallCase> cases = {
      {"the second update", "update", 1, 0, 1,
       {line_about("r1") + " not updated: " + no_answer + "; %FOLDER%r1.png is written",
        "bulk_image_handler: the job stopped there: 3 image documents not done"},
       {.documents = 2, .converted = 1, .update_unanswered = 1, .not_done = 3}},
      // The cursor is still open on the server when the job stops: it is
      // left for the server to drop, not closed through the stalled server.
      {"the second update, more to read", "update", 1, 150, 1,
       {line_about("r1") + " not updated: " + no_answer + "; %FOLDER%r1.png is written",
        "bulk_image_handler: the job stopped there: 153 image documents not done"},
       {.documents = 2, .converted = 1, .update_unanswered = 1, .not_done = 153}},
      {"the first read", "find", 0, 0, 0,
       {"%CURSOR%", "bulk_image_handler: the job stopped there: 5 image documents not done"},
       {.not_done = 5}},
      {"the count before the first read", "aggregate", 0, 0, 0,
       {"%CURSOR%",
        "bulk_image_handler: the job stopped there: the image documents not yet read (how many is not known) not done"},
       {.not_done = -1}},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.what);
    Job job;
    for (int i = 0; i < 5; ++i) {
      const std::string id = "r" + std::to_string(i);
      write_file(job.path(id + ".ras"), raster_bytes(6, i));
      named_image(job, id, id + ".ras", 2, 3);
    }
    for (int i = 0; i < c.others; ++i) job.image_json(R"("external_files": "photo.jpg")");
    ServerProxy proxy(job.coll().uri(), ServerProxy::stall_at(c.command, c.pass));
    const auto start = std::chrono::steady_clock::now();
    Output o = job.run_with(proxy.uri(kShortWaits), 0, 0, job.folder());
    const auto held = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(proxy.stalled());
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    const auto lines = lines_of(o.err);
    ASSERT_EQ(lines.size(), c.tail.size()) << o.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (c.tail[i] == "%CURSOR%") {
        EXPECT_TRUE(lines[i].starts_with(cursor)) << lines[i];
        EXPECT_TRUE(lines[i].ends_with("; " + no_answer)) << lines[i];
      } else {
        EXPECT_EQ(lines[i], replaced(c.tail[i], job.folder()));
      }
    }
    EXPECT_EQ(graph_korvish_last_error(), o.err.substr(0, o.err.size() - 1));
    expect_report(last_report(), c.report);
    // One wait, not one a document nor one a retry: the job asked nothing
    // more of the server once it stopped answering.
    EXPECT_EQ(proxy.connections_after_stall(), 0);
    EXPECT_LT(held, std::chrono::seconds(2));
    auto docs = job.docs();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(docs[i].updated, i < c.converted) << i;
    const int pngs = c.converted + static_cast<int>(c.report.update_unanswered);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fs::exists(job.path("r" + std::to_string(i) + ".png")), i < pngs) << i;
  }
}

// A read that stalls after the first batch: the documents of that batch are
// done, the rest counted as not done.
TEST(RasterJob, AStallBetweenBatchesCountsTheRestAsNotDone) {
  Job job;
  for (int i = 0; i < 150; ++i) job.image_json(R"("external_files": "photo.jpg")");
  ServerProxy proxy(job.coll().uri(), ServerProxy::stall_at("getMore"));
  Output o = job.run_with(proxy.uri(kShortWaits), 0, 0, job.folder());
  EXPECT_TRUE(proxy.stalled());
  EXPECT_EQ(proxy.connections_after_stall(), 0);
  const graph_korvish_image_report r = last_report();
  EXPECT_GT(r.documents, 0);
  EXPECT_LT(r.documents, 150);
  EXPECT_EQ(r.not_a_raster, r.documents);
  EXPECT_EQ(r.not_done, 150 - r.documents);
  const auto lines = lines_of(o.err);
  ASSERT_EQ(lines.size(), 2u) << o.err;
  EXPECT_TRUE(lines[0].ends_with("; the server gave no answer in 0.5 s (socketTimeoutMS)")) << lines[0];
  EXPECT_EQ(lines[1], "bulk_image_handler: the job stopped there: " + std::to_string(150 - r.documents) +
                          " image documents not done");
}

// A connection that fails at once is no answer either: the document says
// what the driver met, and the job stops.
TEST(RasterJob, AnUpdateWhoseConnectionFailsIsNotUpdatedAndSaysWhy) {
  Job job;
  named_image(job, "scan", "scan.ras", 2, 3);
  write_file(job.path("scan.ras"), raster_bytes(6, 9));
  auto before = job.docs();
  BsonPtr filter(bson_new());
  gk::db::CursorPtr cursor(mongoc_collection_find_with_opts(job.coll().get(), filter.get(), nullptr, nullptr));
  const bson_t* read;
  ASSERT_TRUE(mongoc_cursor_next(cursor.get(), &read));
  // The update goes to a server that is not there.
  gk::db::ClientPtr client(mongoc_client_new(("mongodb://127.0.0.1:" + std::to_string(gk::testing::closed_port()) +
                                              "/?serverSelectionTimeoutMS=200&connectTimeoutMS=200")
                                                 .c_str()));
  gk::db::CollectionPtr gone(mongoc_client_get_collection(client.get(), "db", "c"));

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(gk::image::convert_image_document(gone.get(), read, gk::image::ImageFolder(job.folder()), 0, 0),
            gk::image::Outcome::update_unanswered);
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string head = line_about("scan") + " not updated: the connection to the server failed: ";
  EXPECT_TRUE(err.starts_with(head)) << err;
  EXPECT_TRUE(err.ends_with("; " + job.path("scan.png") + " is written\n")) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  // The PNG stays written; the document stays unconverted.
  expect_png(job.path("scan.png"), 3, 2, PNG_COLOR_TYPE_GRAY, raster_bytes(6, 9));
  EXPECT_EQ(job.docs()[0].json, before[0].json);
}

}  // namespace
