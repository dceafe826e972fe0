// Converts COUNT image documents with SIZE x SIZE RGB rasters (tiles of a real
// picture) with bulk_image_handler, and in the same run encodes the same
// rasters with a minimal libpng writer at default settings and with netpbm's
// pnmtopng. Each round also runs the job in a fresh process, as a host that
// starts a program for it (graph-korvish images) does, timed around the job
// and as a whole process. Target: the job, database update included, within
// 1.1 x the minimal writer per image; its peak memory within one raster plus
// one row plus a constant.
//
// Then the job's update alone, at several collection sizes: the job updates
// each document with the whole fetched document as selector; the same update
// with _id alone as selector, over the same documents, shows how much of the
// cost per document is the server finding the document, and whether that
// grows with the collection.
//
//   raster_bench [--uri URI] [--picture PNG] [--count N] [--size N] [--rounds N]
//                [--pnmtopng N] [--selector-sizes N,N,...] [--verbose]
// --selector-sizes defaults to 100,400,800; 0 leaves the comparison out.
// Without --uri it starts a private FerretDB with scripts/test-server.sh and
// stops it at the end.

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <mongoc/mongoc.h>

#include "common/fresh_process.h"
#include "common/shell.h"
#include "db/collection.h"
#include "graph_korvish.h"
#include "heap_meter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using gk::bench::run_capture;
using Clock = std::chrono::steady_clock;
using gk::db::BsonPtr;

constexpr const char* kDb = "gk_bench";
constexpr const char* kCollection = "rasters";

struct Options {
  std::string uri;
  std::string picture = "/usr/share/icons/Adwaita/512x512/devices/camera-web.png";
  int count = 200;
  int size = 1024;
  int rounds = 3;
  int pnmtopng = 20;
  std::vector<int> selector_sizes{100, 400, 800};
  bool verbose = false;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "raster_bench: %s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Peak heap while fn runs, above the level before it, in KiB.
template <class Fn>
double peak_kib(Fn fn) {
  std::size_t base = heap_meter::live();
  heap_meter::reset_peak();
  fn();
  return static_cast<double>(heap_meter::peak() - base) / 1024.0;
}

// ---------------------------------------------------------------------------
// The picture, decoded to RGB on white, and rasters tiled from it.

struct Picture {
  std::vector<unsigned char> rgb;
  unsigned width = 0, height = 0;
};

Picture load_picture(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) die(path + ": " + image.message);
  image.format = PNG_FORMAT_RGB;
  Picture pic;
  pic.rgb.resize(PNG_IMAGE_SIZE(image));
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&image, &white, pic.rgb.data(), 0, nullptr)) die(path + ": " + image.message);
  pic.width = image.width;
  pic.height = image.height;
  return pic;
}

// Raster i: the picture tiled from an offset of its own, so no two are alike.
std::string tiled_raster(const Picture& pic, int size, int i) {
  std::string out(static_cast<std::size_t>(size) * size * 3, '\0');
  const unsigned ox = static_cast<unsigned>(i) * 37, oy = static_cast<unsigned>(i) * 53;
  char* dst = out.data();
  for (unsigned y = 0; y < static_cast<unsigned>(size); ++y) {
    const unsigned char* src_row = pic.rgb.data() + std::size_t{(y + oy) % pic.height} * pic.width * 3;
    for (unsigned x = 0; x < static_cast<unsigned>(size); ++x, dst += 3)
      std::memcpy(dst, src_row + std::size_t{(x + ox) % pic.width} * 3, 3);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The minimal libpng writer: read the raster, encode it with every default.

[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

bool encode_frame(png_structp png, png_infop info, FILE* out, const unsigned char* pixels, unsigned size) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, out);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (unsigned r = 0; r < size; ++r) png_write_row(png, pixels + std::size_t{r} * size * 3);
  png_write_end(png, nullptr);
  return true;
}

bool reference_convert(const std::string& raster, const std::string& png_path, unsigned size) {
  int fd = ::open(raster.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  auto* buf = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(st.st_size)));
  ok = ok && buf && ::read(fd, buf, static_cast<std::size_t>(st.st_size)) == st.st_size;
  ::close(fd);
  FILE* out = ok ? std::fopen(png_path.c_str(), "wb") : nullptr;
  if (out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, nullptr);
    png_infop info = png_create_info_struct(png);
    ok = encode_frame(png, info, out, buf, size);
    png_destroy_write_struct(&png, &info);
    ok = std::fclose(out) == 0 && ok;
  } else {
    ok = false;
  }
  std::free(buf);
  return ok;
}

void reference_pass(const std::vector<std::string>& names, const fs::path& img, const fs::path& ref,
                    int size) {
  for (const auto& n : names)
    if (!reference_convert((img / (n + ".ras")).string(), (ref / (n + ".png")).string(),
                           static_cast<unsigned>(size)))
      die("reference writer failed on " + n);
}

// ---------------------------------------------------------------------------
// The job and its documents.

// Fresh documents for names, no PNG yet; the dimensions are set by a second
// write, as a scanner that fills them in later would.
void prepare_job(mongoc_collection_t* coll, const std::vector<std::string>& names, const fs::path& img,
                 int size) {
  mongoc_collection_drop(coll, nullptr);
  bson_error_t error;
  for (std::size_t i = 0; i < names.size(); ++i) {
    fs::remove(img / (names[i] + ".png"));
    BsonPtr doc(BCON_NEW("content_type", BCON_UTF8("image"), "external_files",
                         BCON_UTF8((names[i] + ".ras").c_str()), "coords_cx", BCON_INT64(0), "coords_cy",
                         BCON_INT64(0), "n", BCON_INT32(static_cast<int32_t>(i))));
    if (!mongoc_collection_insert_one(coll, doc.get(), nullptr, nullptr, &error)) die(error.message);
  }
  BsonPtr all(bson_new());
  BsonPtr dims(BCON_NEW("$set", "{", "coords_cx", BCON_INT64(size), "coords_cy", BCON_INT64(size), "}"));
  if (!mongoc_collection_update_many(coll, all.get(), dims.get(), nullptr, nullptr, &error)) die(error.message);
}

void run_job(const std::string& uri, const std::string& folder) {
  int32_t result = bulk_image_handler(kDb, kCollection, uri.c_str(), folder.c_str(), 0, 0);
  if (result != 0) die("bulk_image_handler returned " + std::to_string(result));
}

// The child side of a fresh process: the job alone, its time on standard
// output. The library sets the driver up itself, as in any host.
int run_child(const std::string& uri, const std::string& folder) {
  mongoc_log_set_handler([](mongoc_log_level_t, const char*, const char*, void*) {}, nullptr);
  const auto t0 = Clock::now();
  run_job(uri, folder);
  std::printf("%.6f\n", seconds_since(t0));
  return 0;
}

// The job in a fresh process: seconds in the job and for the whole process.
gk::bench::FreshRun run_job_fresh(const std::string& uri, const std::string& folder) {
  gk::bench::FreshRun run = gk::bench::run_fresh({"--child", uri, folder});
  if (!run.ok) die("the job in a fresh process failed");
  return run;
}

int converted_documents(mongoc_collection_t* coll) {
  BsonPtr filter(BCON_NEW("updated", BCON_BOOL(true)));
  bson_error_t error;
  int64_t n = mongoc_collection_count_documents(coll, filter.get(), nullptr, nullptr, nullptr, &error);
  if (n < 0) die(error.message);
  return static_cast<int>(n);
}

bool spawn_wait(const char* program, const fs::path& in, const fs::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char* args[] = {const_cast<char*>(program), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, program, &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------------------
// The steps of a run.

// "800,100,400" -> {100, 400, 800}; "0" -> {}.
std::vector<int> size_list(const std::string& text) {
  std::vector<int> sizes;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t comma = std::min(text.find(',', at), text.size());
    const int n = std::atoi(text.substr(at, comma - at).c_str());
    if (n < 0) die("a collection size must not be negative");
    if (n > 0) sizes.push_back(n);
    at = comma + 1;
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

Options parse_options(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value for " + a);
      return argv[++i];
    };
    if (a == "--uri") opt.uri = next();
    else if (a == "--picture") opt.picture = next();
    else if (a == "--count") opt.count = std::atoi(next().c_str());
    else if (a == "--size") opt.size = std::atoi(next().c_str());
    else if (a == "--rounds") opt.rounds = std::max(1, std::atoi(next().c_str()));
    else if (a == "--pnmtopng") opt.pnmtopng = std::atoi(next().c_str());
    else if (a == "--selector-sizes") opt.selector_sizes = size_list(next());
    else if (a == "--verbose") opt.verbose = true;
    else {
      std::printf("usage: %s [--uri URI] [--picture PNG] [--count N] [--size N] [--rounds N] [--pnmtopng N]\n"
                  "       [--selector-sizes N,N,...] [--verbose]\n",
                  argv[0]);
      std::exit(a == "--help" ? 0 : 2);
    }
  }
  if (opt.count < 1 || opt.size < 1) die("count and size must be positive");
  return opt;
}

// The scratch folder: rasters and the job's PNGs in img/, the minimal
// writer's in ref/, pnmtopng's in ppm/, and the private server's folder
// when the run has one.
struct Scratch {
  fs::path root, img, ref, ppm;
  std::string server_dir;  // empty: the caller's server
};

Scratch make_scratch() {
  char templ[] = "/tmp/gk-raster-bench-XXXXXX";
  if (!mkdtemp(templ)) die("cannot make a scratch folder");
  Scratch s;
  s.root = templ;
  s.img = s.root / "img";
  s.ref = s.root / "ref";
  s.ppm = s.root / "ppm";
  for (const auto& d : {s.img, s.ref, s.ppm}) fs::create_directories(d);
  return s;
}

// A private server when no URI was given; the URI is then its own.
void start_server_if_needed(Options& opt, Scratch& scratch) {
  if (!opt.uri.empty()) return;
  scratch.server_dir = (scratch.root / "server").string();
  opt.uri = run_capture("'" GK_SOURCE_DIR "/scripts/test-server.sh' start '" + scratch.server_dir + "'");
  if (opt.uri.empty()) die("could not start the test server");
}

// The rasters of the run (r000.ras, ...), and a 3-byte one of each name
// for the 1 x 1 rounds (tiny-r000.ras, ...). Returns both lists of names.
std::pair<std::vector<std::string>, std::vector<std::string>> write_rasters(const Picture& pic, const Options& opt,
                                                                            const fs::path& img) {
  std::vector<std::string> names, tiny;
  for (int i = 0; i < opt.count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "r%03d", i);
    names.push_back(name);
    std::ofstream(img / (names.back() + ".ras"), std::ios::binary) << tiled_raster(pic, opt.size, i);
    tiny.push_back("tiny-" + names.back());
    std::ofstream(img / (tiny.back() + ".ras"), std::ios::binary) << "rgb";
  }
  return {names, tiny};
}

// Seconds per image of each round's passes.
struct Rounds {
  std::vector<double> job_s, ref_s, fixed_s;
  // The job in a fresh process, per image, and what the process takes
  // beyond the job (start, loading, exit), per process.
  std::vector<double> fresh_job_s, fresh_whole_s, fresh_extra_s;
};

// Reference and job alternate, round by round, so that the load of a
// shared machine falls on both alike.
Rounds run_rounds(const Options& opt, mongoc_collection_t* coll, const Scratch& scratch,
                  const std::vector<std::string>& names, const std::vector<std::string>& tiny) {
  const std::string folder = scratch.img.string() + "/";
  Rounds r;
  for (int round = 0; round < opt.rounds; ++round) {
    auto t0 = Clock::now();
    reference_pass(names, scratch.img, scratch.ref, opt.size);
    r.ref_s.push_back(seconds_since(t0) / opt.count);

    prepare_job(coll, names, scratch.img, opt.size);
    t0 = Clock::now();
    run_job(opt.uri, folder);
    r.job_s.push_back(seconds_since(t0) / opt.count);
    int done = converted_documents(coll);
    if (done != opt.count) die("only " + std::to_string(done) + " documents converted");

    prepare_job(coll, names, scratch.img, opt.size);
    const gk::bench::FreshRun fresh = run_job_fresh(opt.uri, folder);
    r.fresh_job_s.push_back(fresh.job_seconds / opt.count);
    r.fresh_whole_s.push_back(fresh.whole_seconds / opt.count);
    r.fresh_extra_s.push_back(fresh.whole_seconds - fresh.job_seconds);
    done = converted_documents(coll);
    if (done != opt.count) die("only " + std::to_string(done) + " documents converted in a fresh process");

    // The job's cost per document outside the encoder (the query, the file
    // handling and above all the server's update), from 1 x 1 rasters.
    prepare_job(coll, tiny, scratch.img, 1);
    t0 = Clock::now();
    run_job(opt.uri, folder);
    r.fixed_s.push_back(seconds_since(t0) / opt.count);
    if (opt.verbose)
      std::printf("round %d: libpng writer %.2f, job %.2f, in a fresh process %.2f (whole process %.2f),"
                  " job on 1x1 rasters %.2f ms/image\n",
                  round, r.ref_s.back() * 1e3, r.job_s.back() * 1e3, r.fresh_job_s.back() * 1e3,
                  r.fresh_whole_s.back() * 1e3, r.fixed_s.back() * 1e3);
  }
  return r;
}

// Same encoder, same settings: the files must be identical.
void check_same_pngs(const std::vector<std::string>& names, const Scratch& scratch) {
  for (const auto& n : names)
    if (read_bytes(scratch.img / (n + ".png")) != read_bytes(scratch.ref / (n + ".png")))
      die("job and reference PNG differ for " + n);
}

// pnmtopng at its defaults, on the same rasters as PPM files: seconds per
// image, or -1 when it is not run.
double time_pnmtopng(const Options& opt, const std::vector<std::string>& names, const Scratch& scratch) {
  const int pnm_count = std::min(opt.pnmtopng, opt.count);
  if (pnm_count <= 0) return -1;
  const std::string header = "P6\n" + std::to_string(opt.size) + " " + std::to_string(opt.size) + "\n255\n";
  for (int i = 0; i < pnm_count; ++i)
    std::ofstream(scratch.ppm / (names[i] + ".ppm"), std::ios::binary)
        << header << read_bytes(scratch.img / (names[i] + ".ras"));
  auto t0 = Clock::now();
  for (int i = 0; i < pnm_count; ++i)
    if (!spawn_wait("pnmtopng", scratch.ppm / (names[i] + ".ppm"), scratch.ppm / (names[i] + ".png"))) {
      std::printf("pnmtopng did not run (netpbm missing?)\n");
      return -1;
    }
  return seconds_since(t0) / pnm_count;
}

// Peak heap above the start, in KiB, of the job and of the minimal writer.
// The buffers are per document, so a few documents show the peak.
struct Peaks {
  double job_kib, ref_kib;
};

Peaks measure_peaks(const Options& opt, mongoc_collection_t* coll, const Scratch& scratch,
                    const std::vector<std::string>& names) {
  const std::vector<std::string> few(names.begin(), names.begin() + std::min<std::size_t>(names.size(), 5));
  Peaks p;
  p.ref_kib = peak_kib([&] { reference_pass(few, scratch.img, scratch.ref, opt.size); });
  prepare_job(coll, few, scratch.img, opt.size);
  p.job_kib = peak_kib([&] { run_job(opt.uri, scratch.img.string() + "/"); });
  return p;
}

void print_figures(const Options& opt, const Rounds& r, double pnm_each, const Peaks& peaks) {
  const double job_each = median(r.job_s), ref_each = median(r.ref_s), fixed_each = median(r.fixed_s);
  const double best_ratio = *std::min_element(r.job_s.begin(), r.job_s.end()) /
                            *std::min_element(r.ref_s.begin(), r.ref_s.end());
  std::printf("bulk_image_handler:    %8.2f ms/image %7.1f images/s  (median of %d rounds)\n", job_each * 1e3,
              1 / job_each, opt.rounds);
  std::printf("  of which about %.2f ms a document outside the encoder (with 1x1 rasters; mostly\n"
              "  the server's update, whole document as selector, over %d documents)\n",
              fixed_each * 1e3, opt.count);
  const double fresh_job = median(r.fresh_job_s), fresh_whole = median(r.fresh_whole_s);
  std::printf("  in a fresh process:  %8.2f ms/image in the job, %.2f ms/image as a whole process\n"
              "  (start to reaping; the process beyond the job %.1f ms)\n",
              fresh_job * 1e3, fresh_whole * 1e3, median(r.fresh_extra_s) * 1e3);
  std::printf("minimal libpng writer: %8.2f ms/image %7.1f images/s\n", ref_each * 1e3, 1 / ref_each);
  const int pnm_count = std::min(opt.pnmtopng, opt.count);
  if (pnm_each > 0)
    std::printf("pnmtopng (%3d images): %8.2f ms/image %7.1f images/s\n", pnm_count, pnm_each * 1e3, 1 / pnm_each);
  std::printf("job / libpng writer:   %8.3f x  (target <= 1.1); without that cost %.3f x\n", job_each / ref_each,
              (job_each - fixed_each) / ref_each);
  std::printf("  best round against best round: %.3f x\n", best_ratio);
  std::printf("  in a fresh process: %.3f x in the job, %.3f x as a whole process\n", fresh_job / ref_each,
              fresh_whole / ref_each);
  if (pnm_each > 0) std::printf("job / pnmtopng:        %8.3f x\n", job_each / pnm_each);
  const double raster_kib = double(opt.size) * opt.size * 3 / 1024.0, row_kib = opt.size * 3 / 1024.0;
  std::printf("peak heap above start: job %.0f KiB = one raster %.0f KiB + one row %.0f KiB + %.0f KiB\n",
              peaks.job_kib, raster_kib, row_kib, peaks.job_kib - raster_kib - row_kib);
  std::printf("                       libpng writer %.0f KiB = one raster + %.0f KiB\n", peaks.ref_kib,
              peaks.ref_kib - raster_kib);
}

// ---------------------------------------------------------------------------
// The job's update with either selector, outside the job.

enum class Selector { whole_document, id_alone };

// What the job does for each document it reads, and nothing else: its own
// query, and while the cursor runs, its own update of each document read
// (the same call, the same $set), with the whole document or its _id as
// selector. Both build the _id selector, so that the client's work is the
// same. Seconds per document; every document must have been updated.
double update_each(mongoc_collection_t* coll, Selector selector, int documents) {
  BsonPtr filter(BCON_NEW("content_type", BCON_UTF8("image")));
  bson_error_t error;
  const auto t0 = Clock::now();
  gk::db::CursorPtr cursor(mongoc_collection_find_with_opts(coll, filter.get(), nullptr, nullptr));
  const bson_t* doc;
  while (mongoc_cursor_next(cursor.get(), &doc)) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, doc, "external_files") || !BSON_ITER_HOLDS_UTF8(&it)) die("a document without a name");
    const std::string raster = bson_iter_utf8(&it, nullptr);
    const std::string png = fs::path(raster).replace_extension(".png").string();
    BsonPtr update(BCON_NEW("$set", "{", "external_files", BCON_UTF8(png.c_str()), "updated", BCON_BOOL(true), "}"));
    BsonPtr by_id(bson_new());
    if (!bson_iter_init_find(&it, doc, "_id")) die("a document without _id");
    bson_append_value(by_id.get(), "_id", 3, bson_iter_value(&it));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!mongoc_collection_update(coll, MONGOC_UPDATE_NONE, selector == Selector::whole_document ? doc : by_id.get(),
                                  update.get(), nullptr, &error))
      die(error.message);
#pragma GCC diagnostic pop
  }
  if (mongoc_cursor_error(cursor.get(), &error)) die(error.message);
  const double each = seconds_since(t0) / documents;
  const int done = converted_documents(coll);
  if (done != documents) die("the update reached " + std::to_string(done) + " of " + std::to_string(documents));
  return each;
}

// Seconds per document at one collection size: the job on 1 x 1 rasters,
// and its update alone with either selector.
struct SelectorRow {
  int documents = 0;
  double job_s = 0, whole_s = 0, id_s = 0;
};

// Each size's rounds take the three in turn, so that the load of a shared
// machine falls on all alike; the figures are medians.
std::vector<SelectorRow> compare_selectors(const Options& opt, mongoc_collection_t* coll, const Scratch& scratch) {
  const int largest = *std::max_element(opt.selector_sizes.begin(), opt.selector_sizes.end());
  std::vector<std::string> names;
  for (int i = 0; i < largest; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "sel-%05d", i);
    names.push_back(name);
    std::ofstream(scratch.img / (names.back() + ".ras"), std::ios::binary) << "rgb";
  }
  const std::string folder = scratch.img.string() + "/";
  std::vector<SelectorRow> rows;
  for (const int size : opt.selector_sizes) {
    const std::vector<std::string> some(names.begin(), names.begin() + size);
    std::vector<double> job_s, whole_s, id_s;
    for (int round = 0; round < opt.rounds; ++round) {
      prepare_job(coll, some, scratch.img, 1);
      const auto t0 = Clock::now();
      run_job(opt.uri, folder);
      job_s.push_back(seconds_since(t0) / size);
      if (converted_documents(coll) != size) die("the job did not convert every document");
      prepare_job(coll, some, scratch.img, 1);
      whole_s.push_back(update_each(coll, Selector::whole_document, size));
      prepare_job(coll, some, scratch.img, 1);
      id_s.push_back(update_each(coll, Selector::id_alone, size));
      if (opt.verbose)
        std::printf("%d documents, round %d: job %.3f, whole document %.3f, _id %.3f ms/document\n", size, round,
                    job_s.back() * 1e3, whole_s.back() * 1e3, id_s.back() * 1e3);
    }
    rows.push_back({size, median(job_s), median(whole_s), median(id_s)});
  }
  return rows;
}

void print_selectors(const Options& opt, const std::vector<SelectorRow>& rows) {
  std::printf("the job's update by selector, ms per document (median of %d rounds):\n", opt.rounds);
  std::printf("  documents  job, 1x1 rasters  whole document  _id alone  whole / _id\n");
  for (const SelectorRow& r : rows)
    std::printf("  %9d  %16.3f  %14.3f  %9.3f  %10.1f x\n", r.documents, r.job_s * 1e3, r.whole_s * 1e3,
                r.id_s * 1e3, r.whole_s / r.id_s);
  if (rows.size() < 2) return;
  // The growth per document in the collection: what the server's look-up
  // of the one document costs for each document it passes over.
  const SelectorRow &first = rows.front(), &last = rows.back();
  const double more = last.documents - first.documents;
  std::printf("  each further document in the collection adds %.2f us to every update with the whole\n"
              "  document as selector, %.2f us with _id alone\n",
              (last.whole_s - first.whole_s) / more * 1e6, (last.id_s - first.id_s) / more * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[2], argv[3]);
  Options opt = parse_options(argc, argv);
  mongoc_init();  // the library does it too; the bench talks to the server first
  // The driver's own warnings (FerretDB lacks "endSessions") are not figures.
  mongoc_log_set_handler([](mongoc_log_level_t, const char*, const char*, void*) {}, nullptr);
  Scratch scratch = make_scratch();
  start_server_if_needed(opt, scratch);

  const Picture pic = load_picture(opt.picture);
  const auto [names, tiny] = write_rasters(pic, opt, scratch.img);
  std::printf("picture %s (%ux%u), %d rasters of %dx%d RGB (%.1f MiB each)\n", opt.picture.c_str(), pic.width,
              pic.height, opt.count, opt.size, opt.size, double(opt.size) * opt.size * 3 / 1048576.0);

  {
    gk::db::ClientPtr client(mongoc_client_new(opt.uri.c_str()));
    if (!client) die("bad URI " + opt.uri);
    gk::db::CollectionPtr coll(mongoc_client_get_collection(client.get(), kDb, kCollection));
    const Rounds rounds = run_rounds(opt, coll.get(), scratch, names, tiny);
    check_same_pngs(names, scratch);
    const double pnm_each = time_pnmtopng(opt, names, scratch);
    const Peaks peaks = measure_peaks(opt, coll.get(), scratch, names);
    print_figures(opt, rounds, pnm_each, peaks);
    if (!opt.selector_sizes.empty()) print_selectors(opt, compare_selectors(opt, coll.get(), scratch));
    mongoc_collection_drop(coll.get(), nullptr);
  }  // the collection's handle, then the client's, before the server stops
  if (!scratch.server_dir.empty())
    run_capture("'" GK_SOURCE_DIR "/scripts/test-server.sh' stop '" + scratch.server_dir + "' >/dev/null");
  std::error_code ec;
  fs::remove_all(scratch.root, ec);
  return 0;
}
