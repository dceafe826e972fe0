#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "graph_korvish.h"
#include "image/file_type.h"
#include "image/raster_job.h"
#include "raster_job_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using namespace gk::testing::raster;

// ---------------------------------------------------------------------------

TEST(RasterJob, ConvertsRgbAndGreyRasters) {
  Job job;
  const std::string rgb = raster_bytes(18, 1), grey = raster_bytes(6, 2);
  write_file(job.path("rgb.ras"), rgb);
  write_file(job.path("grey.ras"), grey);
  job.image("rgb.ras", 2, 3);
  job.image("grey.ras", 2, 3);
  job.image_json(R"("external_files": "tall.ras", "coords_cx": )" + long_json(5) +
                 R"(, "coords_cy": )" + long_json(1) + R"(, "extra": {"k": [1, "v"]})");
  const std::string tall = raster_bytes(15, 3);
  write_file(job.path("tall.ras"), tall);

  expect_quiet(job.run());
  // coords_cx is the height, coords_cy the width.
  expect_png(job.path("rgb.png"), 3, 2, PNG_COLOR_TYPE_RGB, rgb);
  expect_png(job.path("grey.png"), 3, 2, PNG_COLOR_TYPE_GRAY, grey);
  expect_png(job.path("tall.png"), 1, 5, PNG_COLOR_TYPE_RGB, tall);
  auto docs = job.docs();
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0].file, "rgb.png");
  EXPECT_EQ(docs[1].file, "grey.png");
  EXPECT_EQ(docs[2].file, "tall.png");
  for (const auto& d : docs) {
    EXPECT_TRUE(d.updated) << d.json;
    EXPECT_NE(d.json.find(R"("content_type" : "image")"), std::string::npos) << d.json;
  }
  EXPECT_NE(docs[2].json.find(R"("extra" : { "k" : [ )"), std::string::npos) << docs[2].json;
  EXPECT_EQ(job.files(), (std::set<std::string>{"img/rgb.ras", "img/rgb.png", "img/grey.ras",
                                                "img/grey.png", "img/tall.ras", "img/tall.png"}));
}

struct ThresholdCase {
  const char* what;
  std::string cx, cy;  // extended JSON of the stored dimensions
  int32_t cx_threshold, cy_threshold;
  std::size_t file_bytes;
  bool converted;
};

TEST(RasterJob, ConvertsOnlyDimensionsAboveTheirThresholds) {
  const std::string two = long_json(2), three = long_json(3);
  // 2 * (2^63 + 3) wraps to 6 in 64 bits: a wrapped product would match a
  // 6-byte (or, times 3, an 18-byte) file and read far past it.
  const std::string wraps = long_json(-9223372036854775805LL);
  const std::vector<ThresholdCase> cases = {
      {"both above", two, three, 1, 2, 18, true},
      {"zero thresholds", two, three, 0, 0, 6, true},
      {"cx equal to its threshold", two, three, 2, 2, 18, false},
      {"cy equal to its threshold", two, three, 1, 3, 18, false},
      {"thresholds not swapped", two, three, 2, 1, 18, false},
      {"negative cx threshold", two, three, -1, 0, 18, false},
      {"negative cy threshold", two, three, 0, -1, 18, false},
      {"most negative thresholds", two, three, INT32_MIN, INT32_MIN, 18, false},
      // What a Python host such as pymongo writes for a small int.
      {"cx stored as 32-bit", R"({"$numberInt": "2"})", three, 0, 0, 18, true},
      {"cy stored as 32-bit", two, R"({"$numberInt": "3"})", 0, 0, 6, true},
      {"32-bit cx equal to its threshold", R"({"$numberInt": "2"})", three, 2, 0, 18, false},
      {"cx stored as double", R"({"$numberDouble": "2.0"})", three, 0, 0, 18, false},
      {"cy stored as string", two, R"("3")", 0, 0, 18, false},
      {"product wraps, grey size", two, wraps, 0, 0, 6, false},
      {"product wraps, rgb size", two, wraps, 0, 0, 18, false},
      {"negative dimension", long_json(-1), long_json(-1), 0, 0, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Job job;
    write_file(job.path("scan.ras"), raster_bytes(c.file_bytes, 4));
    job.image_json(R"("external_files": "scan.ras", "coords_cx": )" + c.cx + R"(, "coords_cy": )" + c.cy);
    expect_quiet(job.run(c.cx_threshold, c.cy_threshold));
    auto docs = job.docs();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].file, c.converted ? "scan.png" : "scan.ras");
    EXPECT_EQ(docs[0].updated, c.converted);
    EXPECT_EQ(fs::exists(job.path("scan.png")), c.converted);
  }
}

struct NameCase {
  std::string stored;
  std::string png;  // "" when not converted
};

TEST(RasterJob, RecognisesRasterNamesAndPutsEachPngBesideItsRaster) {
  const std::vector<NameCase> cases = {
      {"scan.RAS", ""},
      {"scan.ras.bak", ""},
      {"scan.bak.ras", "scan.bak.png"},
      {"ras", "ras.png"},
      {".ras", ".png"},
      {"old.scans/page.ras", "old.scans/page.png"},
      {"../x.ras", ""},
      {"old.scans/../../x.ras", ""},
      {"a.ras", "a.png"},
      {"a.b.ras", "a.b.png"},  // does not replace a.png
  };
  Job job;
  fs::create_directories(job.path("old.scans"));
  std::set<std::string> expected_files;
  unsigned seed = 10;
  for (const auto& c : cases) {
    write_file(job.path(c.stored), raster_bytes(6, seed++));
    expected_files.insert(fs::path("img/" + c.stored).lexically_normal().string());
    if (!c.png.empty()) expected_files.insert("img/" + c.png);
    job.image(c.stored, 2, 1);
  }
  Output o = job.run();
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, "");
  // Each name with a ".." component is refused with a line of its own.
  for (const char* refused : {"/../x.ras", "/old.scans/../../x.ras"}) {
    const std::string tail = " refused: " + job.folder_path() + refused + ": the name leads out of its folder\n";
    EXPECT_NE(o.err.find(tail), std::string::npos) << o.err;
  }
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 2) << o.err;
  EXPECT_EQ(o.err.rfind("bulk_image_handler: document { \"_id\" : { \"$oid\" : \"", 0), 0u) << o.err;
  auto docs = job.docs();
  ASSERT_EQ(docs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(docs[i].file, c.png.empty() ? c.stored : c.png);
    EXPECT_EQ(docs[i].updated, !c.png.empty());
    if (!c.png.empty()) expect_png(job.path(c.png), 1, 2, PNG_COLOR_TYPE_RGB, read_file(job.path(c.stored)));
  }
  EXPECT_EQ(job.files(), expected_files);
}

TEST(RasterJob, TakesTheFolderAsAPlainPrefix) {
  Job job;
  const std::string raster = raster_bytes(6, 5);
  write_file(job.folder_path() + "a.ras", raster);  // "img" + "a.ras"
  job.image("a.ras", 1, 6);
  expect_quiet(job.run(0, 0, job.folder_path()));
  expect_png(job.folder_path() + "a.png", 6, 1, PNG_COLOR_TYPE_GRAY, raster);
  EXPECT_EQ(job.docs()[0].file, "a.png");
}

// The header promises every raster under 2 GiB: libpng's own limit of
// 1,000,000 pixels a side must not apply.
TEST(RasterJob, ConvertsRastersOfMoreThanAMillionPixelsASide) {
  struct Case {
    const char* name;
    long long rows, row_pixels;
    bool rgb;
  };
  const Case cases[] = {
      {"wide.ras", 1, 1'000'001, false},
      {"wide_rgb.ras", 2, 1'000'001, true},
      {"tall.ras", 1'000'001, 1, false},
  };
  Job job;
  unsigned seed = 20;
  for (const Case& c : cases) {
    write_file(job.path(c.name), raster_bytes(c.rows * c.row_pixels * (c.rgb ? 3 : 1), seed++));
    job.image(c.name, c.rows, c.row_pixels);
  }
  expect_quiet(job.run());
  auto docs = job.docs();
  ASSERT_EQ(docs.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string png = gk::image::png_name(c.name);
    EXPECT_EQ(docs[i].file, png);
    expect_png(job.path(png), c.row_pixels, c.rows, c.rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               read_file(job.path(c.name)));
  }
}

TEST(RasterJob, LeavesMissingRastersForALaterCallAndNeverConvertsTwice) {
  Job job;
  job.image("missing.ras", 2, 3);
  job.image("present.ras", 2, 3);
  job.image_json(R"("coords_cx": )" + long_json(2) + R"(, "coords_cy": )" + long_json(3));
  job.image_json(R"("external_files": 7, "coords_cx": )" + long_json(2) + R"(, "coords_cy": )" + long_json(3));
  write_file(job.path("present.ras"), raster_bytes(6, 6));
  auto before = job.docs();

  expect_quiet(job.run());
  auto first = job.docs();
  EXPECT_EQ(first[0].json, before[0].json);
  EXPECT_EQ(first[1].file, "present.png");
  EXPECT_EQ(first[2].json, before[2].json);
  EXPECT_EQ(first[3].json, before[3].json);

  // The second call must not touch the converted document or its PNG, and
  // converts what has become convertible.
  write_file(job.path("present.png"), "sentinel");
  write_file(job.path("present.ras"), raster_bytes(18, 7));
  write_file(job.path("missing.ras"), raster_bytes(18, 8));
  expect_quiet(job.run());
  auto second = job.docs();
  EXPECT_EQ(read_file(job.path("present.png")), "sentinel");
  EXPECT_EQ(second[1].json, first[1].json);
  EXPECT_EQ(second[0].file, "missing.png");
  expect_png(job.path("missing.png"), 3, 2, PNG_COLOR_TYPE_RGB, raster_bytes(18, 8));
}

TEST(RasterJob, ReportsAFailedUpdateOnStandardOutput) {
  // The server refuses the update: a unique index on "external_files", and
  // another document that names scan.png already.
  Job job;
  BsonPtr index(BCON_NEW("createIndexes", BCON_UTF8(job.coll().name().c_str()), "indexes", "[", "{", "key", "{",
                         "external_files", BCON_INT32(1), "}", "name", "unique_files", "unique", BCON_BOOL(true), "}",
                         "]"));
  gk::db::ClientPtr client(mongoc_client_new(job.coll().uri().c_str()));
  bson_error_t error;
  ASSERT_TRUE(mongoc_client_write_command_with_opts(client.get(), job.coll().db().c_str(), index.get(), nullptr,
                                                    nullptr, &error))
      << error.message;
  job.image_json(R"("_id": "taken", "external_files": "scan.png")");
  job.image("scan.ras", 2, 3);
  write_file(job.path("scan.ras"), raster_bytes(6, 9));
  job.image("next.ras", 2, 3);
  write_file(job.path("next.ras"), raster_bytes(6, 10));
  auto before = job.docs();

  Output o = job.run();
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.err, "");
  const std::string head = "error:  database generated error - ";
  ASSERT_EQ(o.out.substr(0, head.size()), head) << o.out;
  EXPECT_GT(o.out.size(), head.size() + 1);
  EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << o.out;
  EXPECT_EQ(graph_korvish_last_error(), o.out.substr(0, o.out.size() - 1));
  // The PNG stays written; the document stays unconverted; the job goes on.
  expect_png(job.path("scan.png"), 3, 2, PNG_COLOR_TYPE_GRAY, raster_bytes(6, 9));
  auto after = job.docs();
  EXPECT_EQ(after[1].json, before[1].json);
  EXPECT_EQ(after[2].file, "next.png");
  expect_report(last_report(), {.documents = 3, .converted = 1, .update_failed = 1, .not_a_raster = 1});
  graph_korvish_image_counts counts;
  graph_korvish_last_image_counts(&counts);
  EXPECT_EQ(counts.converted, 2) << "the older form counts every PNG written";
  EXPECT_EQ(counts.update_failed, 1);
}

TEST(RasterJob, AbandonsWhatCannotBeConvertedAndGoesOn) {
  Job job;
  // Neither 2 * 3 * 3 nor 2 * 3 bytes.
  write_file(job.path("odd.ras"), raster_bytes(7, 1));
  job.image("odd.ras", 2, 3);
  // The PNG path is taken by a folder: the PNG cannot be put in place.
  write_file(job.path("blocked.ras"), raster_bytes(6, 2));
  fs::create_directory(job.path("blocked.png"));
  job.image_json(R"("_id": "blocked", "external_files": "blocked.ras", "coords_cx": )" + long_json(2) +
                 R"(, "coords_cy": )" + long_json(3));
  // 2 GiB, sparse: its size matches 32768 * 65536 grey pixels but is too big.
  {
    std::FILE* f = std::fopen(job.path("huge.ras").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), 1LL << 31), 0);
    std::fclose(f);
  }
  job.image("huge.ras", 32768, 65536);
  // A FIFO must neither block the job nor be read.
  ASSERT_EQ(mkfifo(job.path("fifo.ras").c_str(), 0600), 0);
  job.image("fifo.ras", 2, 3);
  job.image("folder.ras", 2, 3);
  fs::create_directory(job.path("folder.ras"));
  const std::string good = raster_bytes(6, 3);
  write_file(job.path("good.ras"), good);
  job.image("good.ras", 2, 3);
  auto before = job.docs();

  Output o = job.run();
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, "");
  // Only the PNG that could not be put in place says why; the others are
  // left alone in silence, and none of it is a failure of the job.
  EXPECT_EQ(o.err, "bulk_image_handler: document { \"_id\" : \"blocked\" } left alone: " + job.path("blocked.png") +
                       ": Is a directory\n");
  EXPECT_STREQ(graph_korvish_last_error(), "");
  graph_korvish_image_counts counts;
  graph_korvish_last_image_counts(&counts);
  EXPECT_EQ(counts.documents, 6);
  EXPECT_EQ(counts.converted, 1);
  EXPECT_EQ(counts.wrong_size, 4) << "odd, huge, the FIFO and the folder";
  EXPECT_EQ(counts.not_written, 1) << "a folder in the PNG's place";
  EXPECT_EQ(counts.not_a_raster + counts.below_threshold + counts.missing + counts.refused + counts.update_failed, 0);
  auto after = job.docs();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i + 1 < after.size(); ++i) EXPECT_EQ(after[i].json, before[i].json);
  EXPECT_EQ(after.back().file, "good.png");
  expect_png(job.path("good.png"), 3, 2, PNG_COLOR_TYPE_GRAY, good);
  // No temporary or half-written file is left behind.
  EXPECT_EQ(job.files(), (std::set<std::string>{"img/odd.ras", "img/blocked.ras", "img/huge.ras", "img/fifo.ras",
                                                "img/good.ras", "img/good.png"}));
}

TEST(RasterJob, ReportsABadUriWithoutItsPassword) {
  struct UriCase {
    std::string uri, shown, secret;
  };
  const std::vector<UriCase> cases = {
      // The driver's own message quotes this password.
      {"mongodb://user:se:cret@host/", "mongodb://user:***@host/", "se:cret"},
      {"mongo://user:secret@host/", "mongo://user:***@host/", "secret"},
      {"mongo://host/", "mongo://host/", ""},
      // Credentials in options, hidden in the URI and in the driver's words.
      {"mongo://h/?tls=true&tlsCertificateKeyFilePassword=S3cretPW",
       "mongo://h/?tls=true&tlsCertificateKeyFilePassword=***", "S3cretPW"},
      {"mongo://h/?authMechanismProperties=AWS_SESSION_TOKEN:t0ken", "mongo://h/?authMechanismProperties=AWS_SESSION_TOKEN:***",
       "t0ken"},
      {"mongo://h/?mySecret=hush", "mongo://h/?mySecret=***", "hush"},
  };
  Job job;
  job.image("scan.ras", 2, 3);
  write_file(job.path("scan.ras"), raster_bytes(18, 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    Output o = job.run_with(c.uri, 0, 0, job.folder());
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, "");
    const std::string head = "failed to parse URI: " + c.shown + "\nerror message:       ";
    ASSERT_EQ(o.err.substr(0, head.size()), head);
    std::string message = o.err.substr(head.size());
    EXPECT_GT(message.size(), 1u);
    EXPECT_EQ(message.find('\n'), message.size() - 1) << "one line, ending the output";
    if (!c.secret.empty()) EXPECT_EQ(o.err.find(c.secret), std::string::npos) << o.err;
  }
  EXPECT_FALSE(fs::exists(job.path("scan.png")));
}

TEST(RasterJob, ReportsACursorErrorAndReturnsZero) {
  Job job;
  // Nothing listens on port 1: the first fetch fails.
  Output o = job.run_with("mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=200&connectTimeoutMS=200",
                          0, 0, job.folder());
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, "");
  const std::string head = "error:  database generated - an error occurred: ";
  ASSERT_EQ(o.err.substr(0, head.size()), head) << o.err;
  EXPECT_GT(o.err.size(), head.size() + 1);
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  EXPECT_EQ(graph_korvish_last_error(), o.err.substr(0, o.err.size() - 1));
}

TEST(RasterJob, RasterWithoutReadPermissionIsLeftAlone) {
  // As the user nobody (root reads anything): the unreadable raster is
  // skipped in silence, the next one converted.
  Job job;
  ASSERT_EQ(::chmod(job.folder_path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(fs::path(job.folder_path()).parent_path().c_str(), 0755), 0);
  write_file(job.path("locked.ras"), raster_bytes(6, 1));
  ASSERT_EQ(::chmod(job.path("locked.ras").c_str(), 0), 0);
  job.image("locked.ras", 2, 3);
  write_file(job.path("open.ras"), raster_bytes(6, 2));
  job.image("open.ras", 2, 3);
  auto before = job.docs();

  EXPECT_EQ(job.run_in_child(gk::testing::give_up_root), 0);
  auto after = job.docs();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].json, before[0].json);
  EXPECT_EQ(after[1].file, "open.png");
  EXPECT_EQ(job.files(), (std::set<std::string>{"img/locked.ras", "img/open.ras", "img/open.png"}));
}

TEST(RasterJob, NamesUpToTheFileSystemLimitWork) {
  // A stored name of 255 bytes converts (its PNG name is as long); one byte
  // more, or a folder past the path limit, and the raster cannot be opened:
  // the document stays as it was.
  struct Case {
    std::size_t name_bytes;
    bool long_folder;
    bool converted;
  };
  const Case cases[] = {{NAME_MAX, false, true}, {NAME_MAX + 1, false, false}, {8, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.name_bytes) + (c.long_folder ? " in a long folder" : ""));
    Job job;
    const std::string stem(c.name_bytes - 4, 'n');
    std::string folder = job.folder();
    if (c.long_folder) {
      while (folder.size() <= PATH_MAX) folder += std::string(200, 'f') + "/";
    } else {
      write_file(job.path(stem + ".ras"), raster_bytes(6, 3));
    }
    job.image(stem + ".ras", 2, 3);
    expect_quiet(job.run(0, 0, folder));
    auto docs = job.docs();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].file, stem + (c.converted ? ".png" : ".ras"));
    std::error_code ec;
    EXPECT_EQ(fs::exists(job.path(stem + ".png"), ec), c.converted);
    if (c.converted) expect_png(job.path(stem + ".png"), 3, 2, PNG_COLOR_TYPE_GRAY, raster_bytes(6, 3));
  }
}

// Names from the database are resolved beneath the image folder with no
// link anywhere on the way: a link another user planted leads nowhere, and
// each refused document gets one line naming its _id; the job goes on.
TEST(RasterJob, RefusesNamesThatLeadThroughLinks) {
  Job job;
  gk::testing::TempDir elsewhere;
  const std::string secret = elsewhere / "secret";
  write_file(secret, "the root password is hunter2");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string size = std::to_string(read_file(secret).size());
  // A link to the secret, as a 1-row grey raster of its size; a folder
  // component that leads out of the image folder; a PNG name taken by a
  // link, and by a FIFO.
  ASSERT_EQ(::symlink(secret.c_str(), job.path("scan.ras").c_str()), 0);
  job.image_json(R"("_id": "scan", "external_files": "scan.ras", "coords_cx": )" + long_json(1) +
                 R"(, "coords_cy": )" + long_json(std::stoll(size)));
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), job.path("sub").c_str()), 0);
  write_file(elsewhere / "page.ras", raster_bytes(6, 1));
  job.image_json(R"("_id": "sub", "external_files": "sub/page.ras", "coords_cx": )" + long_json(2) +
                 R"(, "coords_cy": )" + long_json(3));
  write_file(job.path("linked.ras"), raster_bytes(6, 2));
  ASSERT_EQ(::symlink(secret.c_str(), job.path("linked.png").c_str()), 0);
  job.image_json(R"("_id": "linked", "external_files": "linked.ras", "coords_cx": )" + long_json(2) +
                 R"(, "coords_cy": )" + long_json(3));
  write_file(job.path("piped.ras"), raster_bytes(6, 3));
  ASSERT_EQ(::mkfifo(job.path("piped.png").c_str(), 0600), 0);
  job.image_json(R"("_id": "piped", "external_files": "piped.ras", "coords_cx": )" + long_json(2) +
                 R"(, "coords_cy": )" + long_json(3));
  write_file(job.path("good.ras"), raster_bytes(6, 4));
  job.image("good.ras", 2, 3);
  auto before = job.docs();

  Output o = job.run();
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, "");
  const std::string head = "bulk_image_handler: document { \"_id\" : \"";
  EXPECT_EQ(o.err, head + "scan\" } refused: " + job.path("scan.ras") + ": a symbolic link on the way is not followed\n" +
                       head + "sub\" } refused: " + job.path("sub/page.ras") +
                       ": a symbolic link on the way is not followed\n" + head + "linked\" } refused: " +
                       job.path("linked.png") + ": a symbolic link is not followed here\n" + head +
                       "piped\" } refused: " + job.path("piped.png") + ": not a regular file\n");
  EXPECT_STREQ(graph_korvish_last_error(), "") << "refused documents are notes, not a failure of the job";
  graph_korvish_image_counts counts;
  graph_korvish_last_image_counts(&counts);
  EXPECT_EQ(counts.documents, 5);
  EXPECT_EQ(counts.refused, 4);
  EXPECT_EQ(counts.converted, 1);
  expect_report(last_report(), {.documents = 5, .converted = 1, .refused = 4});
  auto after = job.docs();
  for (std::size_t i = 0; i + 1 < after.size(); ++i) EXPECT_EQ(after[i].json, before[i].json);
  EXPECT_EQ(after.back().file, "good.png");
  EXPECT_EQ(read_file(secret), "the root password is hunter2");
  EXPECT_FALSE(fs::exists(job.path("scan.png")));
  EXPECT_FALSE(fs::exists(elsewhere / "page.png"));
  EXPECT_TRUE(fs::is_symlink(job.path("linked.png")));
}

// A link that another user plants in a shared upload folder leads nowhere
// either, when the job runs as root.
TEST(RasterJob, RootsJobDoesNotFollowALinkAnotherUserPlanted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  Job job;
  ASSERT_EQ(::chmod(job.folder_path().c_str(), 01777), 0);
  ::chmod(fs::path(job.folder_path()).parent_path().c_str(), 0755);
  gk::testing::TempDir elsewhere;
  const std::string secret = elsewhere / "secret";
  write_file(secret, "root only");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_TRUE(gk::testing::symlink_as_nobody(secret, job.path("scan.ras")));
  job.image("scan.ras", 1, 9);
  Output o = job.run();
  EXPECT_EQ(o.result, 0);
  EXPECT_NE(o.err.find(" refused: " + job.path("scan.ras") + ": a symbolic link on the way is not followed\n"),
            std::string::npos)
      << o.err;
  EXPECT_FALSE(fs::exists(job.path("scan.png")));
  EXPECT_EQ(job.docs()[0].file, "scan.ras");
}

// A PNG is no more open to other users than the raster it shows, whatever
// the umask, and whoever made an earlier file of its name.
TEST(RasterJob, PngIsNeverMoreOpenThanItsRaster) {
  Job job;
  struct Case {
    const char* name;
    mode_t raster;
    bool earlier_png;
    mode_t png;
  };
  const Case cases[] = {
      {"private", 0600, false, 0600},
      {"group", 0640, false, 0640},
      {"open", 0644, false, 0644},
      {"replaced", 0600, true, 0600},  // the earlier PNG was 0644
  };
  const mode_t old_mask = ::umask(022);
  for (const Case& c : cases) {
    const std::string raster = job.path(std::string(c.name) + ".ras");
    write_file(raster, raster_bytes(6, 1));
    ASSERT_EQ(::chmod(raster.c_str(), c.raster), 0);
    if (c.earlier_png) {
      write_file(job.path(std::string(c.name) + ".png"), "earlier");
      ::chmod(job.path(std::string(c.name) + ".png").c_str(), 0644);
    }
    job.image(std::string(c.name) + ".ras", 2, 3);
  }
  Output o = job.run();
  ::umask(old_mask);
  EXPECT_EQ(o.err, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st;
    ASSERT_EQ(::stat(job.path(std::string(c.name) + ".png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.png);
  }
}

TEST(RasterJob, NullArgumentsAreRefused) {
  Job job;
  const std::string db = job.coll().db(), name = job.coll().name(), uri = job.coll().uri(), folder = job.folder();
  const char* names[] = {"db_name", "collection_name", "uri_string", "image_folder"};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(names[k]);
    const char* a[4] = {db.c_str(), name.c_str(), uri.c_str(), folder.c_str()};
    a[k] = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(bulk_image_handler(a[0], a[1], a[2], a[3], 0, 0), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("bulk_image_handler: ") + names[k] + " is NULL\n");
  }
}

// The folder argument is a plain prefix: "scans/." and a stored "./x.ras"
// make "scans/../x.ras", which leaves the folder though neither part has a
// ".." of its own. A link anywhere on the way is refused, also one that
// stays inside the folder; "." components lead nowhere and are taken.
TEST(RasterJob, RefusesJoinedNamesThatLeaveTheFolderAndLinksDeeperDown) {
  struct Case {
    const char* what;
    std::string folder;  // after the scratch folder's img/
    std::string stored;
    std::string refused;  // the shown path and reason, "" when it converts
  };
  const std::string kLink = ": a symbolic link on the way is not followed";
  const Case cases[] = {
      {"joined, the name leads out", "scans/.", "./x.ras", "scans/../x.ras: the name leads out of its folder"},
      {"a folder link that stays inside", "", "inner/page.ras", "inner/page.ras" + kLink},
      {"a folder link out, further down", "", "deep/out/page.ras", "deep/out/page.ras" + kLink},
      {"a dot component first", "", "./x.ras", ""},
      {"a dot component inside", "", "real/./page.ras", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Job job;
    gk::testing::TempDir elsewhere;
    for (const std::string& raster : {job.path("x.ras"), job.path("real/page.ras"), elsewhere / "page.ras"}) {
      fs::create_directories(fs::path(raster).parent_path());
      write_file(raster, raster_bytes(6, 1));
    }
    fs::create_directories(job.path("scans"));
    fs::create_directories(job.path("deep"));
    fs::create_directory_symlink("real", job.path("inner"));
    fs::create_directory_symlink(elsewhere.path(), job.path("deep/out"));
    job.image_json(R"("_id": "case", "external_files": ")" + c.stored + R"(", "coords_cx": )" + long_json(2) +
                   R"(, "coords_cy": )" + long_json(3));
    const auto before = job.docs();
    const auto files_before = job.files();

    Output o = job.run(0, 0, job.folder() + c.folder);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "");
    const auto after = job.docs();
    ASSERT_EQ(after.size(), 1u);
    if (c.refused.empty()) {
      EXPECT_EQ(o.err, "");
      const std::string png = c.stored.substr(0, c.stored.size() - 4) + ".png";
      EXPECT_EQ(after[0].file, png);
      expect_png(job.path(png), 3, 2, PNG_COLOR_TYPE_GRAY, raster_bytes(6, 1));
    } else {
      EXPECT_EQ(o.err, "bulk_image_handler: document { \"_id\" : \"case\" } refused: " + job.folder() + c.refused + "\n");
      EXPECT_EQ(after[0].json, before[0].json);
      EXPECT_EQ(job.files(), files_before) << "a PNG was written";
      EXPECT_FALSE(fs::exists(elsewhere / "page.png"));
    }
  }
}

}  // namespace
