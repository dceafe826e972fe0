#pragma once
// What the raster job tests share: a job over a collection and an image
// folder of their own, rasters of distinct bytes, and PNG files read back
// with libpng.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "graph_korvish.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace gk::testing::raster {

namespace fs = std::filesystem;
using gk::db::BsonPtr;
using gk::testing::read_file;
using gk::testing::write_file;

// ---------------------------------------------------------------------------
// Reading PNG files back with libpng.

struct PngFacts {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = -1, interlace = -1, compression = -1, filter = -1;
};

[[noreturn]] inline void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// C-style frame: libpng's errors longjmp back to the setjmp below.
inline bool decode_frame(png_structp png, png_infop info, std::FILE* in, PngFacts* facts,
                  std::vector<unsigned char>* pixels) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, in);
  png_read_info(png, info);
  png_get_IHDR(png, info, &facts->width, &facts->height, &facts->bit_depth, &facts->colour_type,
               &facts->interlace, &facts->compression, &facts->filter);
  std::size_t row_bytes = png_get_rowbytes(png, info);
  pixels->assign(row_bytes * facts->height, 0);
  for (png_uint_32 r = 0; r < facts->height; ++r) png_read_row(png, pixels->data() + r * row_bytes, nullptr);
  png_read_end(png, nullptr);
  return true;
}

inline bool decode_png(const std::string& path, PngFacts* facts, std::vector<unsigned char>* pixels) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reads no more than 1,000,000 pixels a side unless told.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  bool ok = decode_frame(png, info, in, facts, pixels);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(in);
  return ok;
}

// Chunk types in file order, runs of IDAT counted once.
inline std::vector<std::string> chunk_types(const std::string& png) {
  std::vector<std::string> types;
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])); };
    std::uint32_t length = byte(pos) << 24 | byte(pos + 1) << 16 | byte(pos + 2) << 8 | byte(pos + 3);
    std::string type = png.substr(pos + 4, 4);
    if (types.empty() || type != "IDAT" || types.back() != "IDAT") types.push_back(type);
    pos += 12 + std::size_t{length};
  }
  return types;
}

// Expects path to be a PNG of the given shape holding exactly raster's bytes.
inline void expect_png(const std::string& path, png_uint_32 width, png_uint_32 height, int colour_type,
                const std::string& raster) {
  SCOPED_TRACE(path);
  PngFacts facts;
  std::vector<unsigned char> pixels;
  ASSERT_TRUE(decode_png(path, &facts, &pixels));
  EXPECT_EQ(facts.width, width);
  EXPECT_EQ(facts.height, height);
  EXPECT_EQ(facts.bit_depth, 8);
  EXPECT_EQ(facts.colour_type, colour_type);
  EXPECT_EQ(facts.interlace, PNG_INTERLACE_NONE);
  EXPECT_EQ(facts.compression, 0);
  EXPECT_EQ(facts.filter, 0);
  EXPECT_EQ(std::string(pixels.begin(), pixels.end()), raster);
  EXPECT_EQ(chunk_types(read_file(path)), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

// ---------------------------------------------------------------------------
// A job over a collection and an image folder of its own.

inline std::string long_json(long long v) { return R"({"$numberLong": ")" + std::to_string(v) + R"("})"; }

// Distinct bytes per raster, so that a mixed-up file or row order shows.
// Bytes that no encoder can squeeze: a PNG of them is larger than they are.
inline std::string noise(std::size_t n, unsigned seed = 1234) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xff);
  return bytes;
}

inline std::string raster_bytes(std::size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((seed * 37 + i * 11 + 1) & 0xff);
  return bytes;
}

struct StoredDoc {
  std::string file;     // "external_files", "" when absent
  bool updated = false;  // "updated" is the boolean true
  std::string json;     // the whole document
};

struct Output {
  int32_t result;
  std::string out, err;
};

class Job {
 public:
  Job() {
    fs::create_directories(folder_path());
    // The driver logs on its own (FerretDB lacks "endSessions", which it
    // warns about at every disconnect); only the job's lines are under test.
    mongoc_log_set_handler([](mongoc_log_level_t, const char*, const char*, void*) {}, nullptr);
  }

  // The image folder: a subfolder, so that "../" names have somewhere to point.
  std::string folder_path() const { return dir_ / "img"; }
  std::string folder() const { return folder_path() + "/"; }
  std::string path(const std::string& name) const { return folder() + name; }
  gk::testing::TestCollection& coll() { return coll_; }

  // An image document with 64-bit dimensions, numbered in insertion order.
  void image(const std::string& name, long long cx, long long cy) {
    image_json(R"("external_files": ")" + name + R"(", "coords_cx": )" + long_json(cx) +
               R"(, "coords_cy": )" + long_json(cy));
  }
  void image_json(const std::string& fields) {
    coll_.insert_json({R"({"n": )" + std::to_string(next_++) + R"(, "content_type": "image", )" +
                       fields + "}"});
  }

  Output run(int32_t cx_threshold = 0, int32_t cy_threshold = 0, const std::string& folder = "") {
    return run_with(coll_.uri(), cx_threshold, cy_threshold, folder.empty() ? this->folder() : folder);
  }
  // The job in a forked child after prepare() (a limit, giving up root),
  // with thresholds 0: the child's exit status, the job's result.
  template <class Prepare>
  int run_in_child(Prepare prepare) {
    return gk::testing::run_in_child([&] {
      return prepare() ? bulk_image_handler(coll_.db().c_str(), coll_.name().c_str(), coll_.uri().c_str(),
                                            folder().c_str(), 0, 0)
                       : 2;
    });
  }
  // As run_in_child, for what the job said and did there: its lines, its
  // result, whether it recorded a failure, and its report.
  struct InChild {
    int32_t result;
    bool failed;  // graph_korvish_last_error() was set
    graph_korvish_image_report report;
  };
  template <class Prepare>
  gk::testing::ChildOutputOf<InChild> run_in_child_with_output(Prepare prepare) {
    return gk::testing::run_in_child_with_output([&] {
      InChild c{2, false, {}};
      if (!prepare()) return c;
      c.result = bulk_image_handler(coll_.db().c_str(), coll_.name().c_str(), coll_.uri().c_str(),
                                    folder().c_str(), 0, 0);
      c.failed = *graph_korvish_last_error() != '\0';
      graph_korvish_last_image_report(&c.report);
      return c;
    });
  }
  Output run_with(const std::string& uri, int32_t cx_threshold, int32_t cy_threshold,
                  const std::string& folder) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int32_t result = bulk_image_handler(coll_.db().c_str(), coll_.name().c_str(), uri.c_str(),
                                        folder.c_str(), cx_threshold, cy_threshold);
    std::fflush(stdout);
    Output o{result, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
    return o;
  }

  // Every document, in insertion order.
  std::vector<StoredDoc> docs() {
    BsonPtr filter(bson_new());
    BsonPtr opts(BCON_NEW("sort", "{", "n", BCON_INT32(1), "}"));
    gk::db::CursorPtr cursor(
        mongoc_collection_find_with_opts(coll_.get(), filter.get(), opts.get(), nullptr));
    std::vector<StoredDoc> out;
    const bson_t* doc;
    while (mongoc_cursor_next(cursor.get(), &doc)) {
      StoredDoc d;
      if (const char* f = gk::db::utf8_field(doc, "external_files")) d.file = f;
      bson_iter_t it;
      d.updated = bson_iter_init_find(&it, doc, "updated") && BSON_ITER_HOLDS_BOOL(&it) &&
                  bson_iter_bool(&it);
      char* json = bson_as_canonical_extended_json(doc, nullptr);
      d.json = json;
      bson_free(json);
      out.push_back(d);
    }
    bson_error_t error;
    EXPECT_FALSE(mongoc_cursor_error(cursor.get(), &error)) << error.message;
    return out;
  }

  // Every file under the scratch folder, relative to it.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
      if (!e.is_directory()) out.insert(fs::relative(e.path(), dir_.path()).string());
    return out;
  }

 private:
  gk::testing::TempDir dir_;
  gk::testing::TestCollection coll_;
  int next_ = 0;
};

inline void expect_quiet(const Output& o) {
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
}

// What the last job did, in full.
inline graph_korvish_image_report last_report() {
  graph_korvish_image_report r;
  graph_korvish_last_image_report(&r);
  return r;
}

// Every field of a report, for a comparison that shows what differs.
inline std::string describe(const graph_korvish_image_report& r) {
  std::string text;
  auto field = [&](const char* name, int64_t v) {
    text += std::string(text.empty() ? "" : " ") + name + "=" + std::to_string(v);
  };
  field("documents", r.documents);
  field("converted", r.converted);
  field("update_failed", r.update_failed);
  field("changed", r.changed);
  field("not_a_raster", r.not_a_raster);
  field("below_threshold", r.below_threshold);
  field("missing", r.missing);
  field("wrong_size", r.wrong_size);
  field("not_written", r.not_written);
  field("refused", r.refused);
  field("failed", r.failed);
  field("update_unanswered", r.update_unanswered);
  field("not_done", r.not_done);
  return text;
}

// Expects the report to be expected in every field (those not given are 0).
inline void expect_report(const graph_korvish_image_report& actual, const graph_korvish_image_report& expected) {
  EXPECT_EQ(describe(actual), describe(expected));
}

}  // namespace gk::testing::raster
