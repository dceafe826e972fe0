#include "image/raster_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/beneath.h"
#include "common/c_handle.h"
#include "common/message.h"
#include "common/output_policy.h"
#include "common/unique_fd.h"
#include "db/collection.h"
#include "db/uri_redaction.h"
#include "graph_korvish.h"
#include "image/file_type.h"
#include "image/png_encode.h"

namespace gk::image {
namespace {

constexpr const char* kJob = "bulk_image_handler";
constexpr const char* kCursorError = "error:  database generated - an error occurred: ";
// A raster's size is held as a signed 32-bit count of bytes.
constexpr std::uint64_t kMaxRasterBytes = 0x7fffffff;

using Buffer = std::unique_ptr<unsigned char[], FreeDeleter>;

Buffer allocate(std::size_t bytes) { return Buffer(static_cast<unsigned char*>(std::malloc(bytes))); }

// 0 when size bytes were read; else the read's errno, or -1 when the file
// ended first (it shrank under us).
int read_exactly(int fd, unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return -1;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Errors of the machine rather than of the document: a raster that meets
// one would convert on a sound machine, so the job fails it and says so.
bool machine_fault(int err) {
  switch (err) {
    case ENOSPC: case EDQUOT: case EFBIG: case EIO: case EROFS:
    case EMFILE: case ENFILE: case ENOMEM: case ENOBUFS:
      return true;
    default:
      return false;
  }
}

std::uint64_t dimension(const bson_t* doc, const char* key) {
  int64_t value = 0;  // absent, or not an integer: 0
  db::integer_field(doc, key, &value);
  return static_cast<std::uint64_t>(value);
}

// Thresholds are compared as unsigned 64-bit numbers after widening with their
// sign: a negative threshold is above every non-negative dimension.
constexpr std::uint64_t widen(std::int32_t threshold) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(threshold));
}

// The document's _id as relaxed extended JSON, for a message line.
std::string document_id(const bson_t* doc) {
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, doc, "_id")) return "without _id";
  bson_t id = BSON_INITIALIZER;
  bson_append_value(&id, "_id", 3, bson_iter_value(&iter));
  char* json = bson_as_relaxed_extended_json(&id, nullptr);
  std::string text = json ? msg::one_line(json) : "{ }";
  bson_free(json);
  bson_destroy(&id);
  return text;
}

std::string about(const bson_t* doc) { return std::string(kJob) + ": document " + document_id(doc); }

Outcome refuse(const bson_t* doc, const std::string& shown, const std::string& reason) {
  msg::note(msg::Stream::err, about(doc) + " refused: " + msg::shown_path(shown) + ": " + reason);
  return Outcome::refused;
}

// A file of the document's that could not be read or written: a failure of
// the job when the machine is at fault (errno err), else a note, and the
// document is left alone either way.
Outcome trouble(const bson_t* doc, const std::string& shown, int err, const std::string& reason,
                Outcome otherwise) {
  if (machine_fault(err)) {
    msg::fail(msg::Stream::err, about(doc) + " not converted: " + msg::shown_path(shown) + ": " + msg::reason(err));
    return Outcome::failed;
  }
  msg::note(msg::Stream::err, about(doc) + " left alone: " + msg::shown_path(shown) + ": " + reason);
  return otherwise;
}

// "30 s", "0.5 s": a wait in milliseconds as the user set it.
std::string seconds(std::int32_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (int rest = ms % 1000) {
    std::string frac = std::to_string(1000 + rest).substr(1);
    while (frac.back() == '0') frac.pop_back();
    text += "." + frac;
  }
  return text + " s";
}

// A driver's failure after the whole socketTimeoutMS is a server that said
// nothing in that time; a sooner one is a connection that failed.
bool timed_out(const bson_error_t& error, std::chrono::steady_clock::duration waited, std::int32_t timeout_ms) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  return error.domain == MONGOC_ERROR_STREAM && timeout_ms > 0 && ms >= timeout_ms - timeout_ms / 10;
}

std::string no_answer(std::int32_t timeout_ms) {
  return "the server gave no answer in " + seconds(timeout_ms) + " (socketTimeoutMS)";
}

Outcome update_document(mongoc_collection_t* collection, const bson_t* doc, const std::string& png,
                        const std::string& shown_png, std::int32_t timeout_ms) {
  db::BsonPtr update(BCON_NEW("$set", "{", "external_files", BCON_UTF8(png.c_str()),
                              "updated", BCON_BOOL(true), "}"));
  bson_error_t error;
  bson_t reply;
  // The whole fetched document is the selector: a document that another
  // writer changed meanwhile matches nothing and is left alone. The driver
  // calls that a success; the reply's matched count tells.
  const auto start = std::chrono::steady_clock::now();
  const bool ok = mongoc_collection_update_one(collection, doc, update.get(), nullptr, &reply, &error);
  const auto waited = std::chrono::steady_clock::now() - start;
  bson_iter_t matched;
  const bool none = ok && bson_iter_init_find(&matched, &reply, "matchedCount") && bson_iter_as_int64(&matched) == 0;
  bson_destroy(&reply);
  if (none) {
    msg::note(msg::Stream::err, about(doc) + " left alone: it changed after it was read (the update matched " +
                                    "nothing); " + msg::shown_path(shown_png) + " is written");
    return Outcome::changed;
  }
  if (ok) return Outcome::converted;
  if (db::server_unreachable(error)) {
    // The server may yet have made the update: the document names the PNG,
    // or a later call converts it again.
    const std::string what = timed_out(error, waited, timeout_ms)
                                 ? no_answer(timeout_ms)
                                 : "the connection to the server failed: " + msg::one_line(error.message);
    msg::fail(msg::Stream::err, about(doc) + " not updated: " + what + "; " + msg::shown_path(shown_png) +
                                    " is written");
    return Outcome::update_unanswered;
  }
  msg::fail(msg::Stream::out, "error:  database generated error - " + msg::one_line(error.message));
  return Outcome::update_failed;
}

// The raster's pixels, read whole; no pixels when the file is no raster of
// these dimensions (err 0: the document is left alone) or could not be read
// (err its errno).
struct Raster {
  Buffer pixels;
  bool rgb = false;
  mode_t mode = 0;
  int err = 0;
};

Raster unreadable(int err) {
  Raster r;
  r.err = err;
  return r;
}

Raster read_raster(int fd, std::uint64_t rows, std::uint64_t row_pixels) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return unreadable(errno);
  if (!S_ISREG(st.st_mode)) return {};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t pixels, rgb_bytes;
  if (size > kMaxRasterBytes || __builtin_mul_overflow(rows, row_pixels, &pixels) || pixels == 0) return {};
  Raster r;
  if (!__builtin_mul_overflow(pixels, std::uint64_t{3}, &rgb_bytes) && rgb_bytes == size)
    r.rgb = true;
  else if (pixels != size)
    return {};
  // From here both dimensions are below 2^31: they fit the encoder's types.
  r.pixels = allocate(size);
  if (!r.pixels) return unreadable(ENOMEM);
  if (const int err = read_exactly(fd, r.pixels.get(), size)) return unreadable(err > 0 ? err : 0);
  r.mode = st.st_mode & 0666;
  return r;
}

// Why a PNG was not written: errno err (-1 for the encoder's own refusal)
// and its words; err 0 when it was.
struct WriteFailure {
  int err = 0;
  std::string reason;
};

WriteFailure write_png_file(output::ReplacedFile& png, const Raster& raster, std::uint64_t rows,
                            std::uint64_t row_pixels) {
  const std::size_t row_bytes = row_pixels * (raster.rgb ? 3 : 1);
  const unsigned char* pixels = raster.pixels.get();
  PngImage image{static_cast<std::uint32_t>(row_pixels), static_cast<std::uint32_t>(rows), raster.rgb,
                 [&](std::uint32_t y, unsigned char* row) { std::memcpy(row, pixels + y * row_bytes, row_bytes); }};
  // A small buffer, so that libpng's chunk headers, data and checksums go
  // to the file in few writes; the job holds no other copy of the image.
  constexpr std::size_t kBuffer = 16 * 1024;
  auto buffer = std::unique_ptr<char[]>(new (std::nothrow) char[kBuffer]);
  if (!buffer) return {ENOMEM, msg::reason(ENOMEM)};
  std::size_t used = 0;
  int write_error = 0;
  auto flush = [&] {
    for (std::size_t done = 0; done < used && !write_error;) {
      const ssize_t n = ::write(png.fd(), buffer.get() + done, used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) write_error = errno;
      if (n == 0) write_error = EIO;
      done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    used = 0;
    return !write_error;
  };
  std::string encoder_error;
  int encoder_code = 0;
  const bool encoded = encode_png(
      image,
      [&](const unsigned char* bytes, std::size_t size) {
        while (size > 0 && !write_error) {
          if (used == kBuffer && !flush()) break;
          const std::size_t take = std::min(size, kBuffer - used);
          std::memcpy(buffer.get() + used, bytes, take);
          used += take, bytes += take, size -= take;
        }
        return !write_error;
      },
      &encoder_error, &encoder_code);
  if (encoded) flush();
  if (write_error) return {write_error, msg::reason(write_error)};
  if (!encoded) return {encoder_code ? encoder_code : -1, encoder_code ? msg::reason(encoder_code) : encoder_error};
  if (!png.commit()) return {png.error_code() ? png.error_code() : -1, png.refusal().reason};
  return {};
}

std::string parent_of(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos ? "." : relative.substr(0, slash + 1);
}

std::string name_of(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

int32_t report_uri_failure(const char* uri_string, const bson_error_t& error) {
  // The URI may carry secrets, and the driver's message may quote them.
  msg::fail(msg::Stream::err, "failed to parse URI: " + msg::one_line(db::redact_uri(uri_string)) +
                                  "\nerror message:       " + msg::one_line(db::redact(error.message, uri_string)));
  return 1;
}

// waited, when given, is how long the failed read waited: a read that
// waited out the socket timeout says so.
void report_cursor_error(const char* uri_string, const bson_error_t& error,
                         std::chrono::steady_clock::duration waited = {}, std::int32_t timeout_ms = 0) {
  msg::fail(msg::Stream::err, kCursorError + msg::one_line(db::redact(error.message, uri_string)) +
                                  (timed_out(error, waited, timeout_ms) ? "; " + no_answer(timeout_ms) : ""));
}

// What the last job did, for graph_korvish_last_image_report and, in the
// older form, graph_korvish_last_image_counts.
graph_korvish_image_report last_report{};

void count(Outcome o) {
  graph_korvish_image_report& c = last_report;
  ++c.documents;
  switch (o) {
    case Outcome::converted: ++c.converted; break;
    case Outcome::update_failed: ++c.update_failed; break;
    case Outcome::changed: ++c.changed; break;
    case Outcome::not_a_raster: ++c.not_a_raster; break;
    case Outcome::below_threshold: ++c.below_threshold; break;
    case Outcome::missing: ++c.missing; break;
    case Outcome::wrong_size: ++c.wrong_size; break;
    case Outcome::not_written: ++c.not_written; break;
    case Outcome::refused: ++c.refused; break;
    case Outcome::failed: ++c.failed; break;
    case Outcome::update_unanswered: ++c.update_unanswered; break;
  }
}

// A job that stops at a server that did not answer sends it nothing more,
// and names what it did not come to: the documents the count at the start
// promised, less those taken.
void stop_short(db::CollectionAccess& access, std::int64_t total) {
  access.abandon_server();
  graph_korvish_image_report& c = last_report;
  c.not_done = total < 0 ? -1 : std::max<std::int64_t>(total - c.documents, 0);
  if (c.not_done == 0) return;
  const std::string what = c.not_done < 0 ? "the image documents not yet read (how many is not known)"
                                          : std::to_string(c.not_done) + " image document" + (c.not_done == 1 ? "" : "s");
  msg::fail(msg::Stream::err, std::string(kJob) + ": the job stopped there: " + what + " not done");
}

int32_t run_job(const char* db_name, const char* collection_name, const char* uri_string,
                const char* image_folder, int32_t cx_threshold, int32_t cy_threshold) {
  last_report = {};
  for (auto [what, value] : {std::pair{"db_name", db_name}, {"collection_name", collection_name},
                             {"uri_string", uri_string}, {"image_folder", image_folder}}) {
    if (value) continue;
    msg::null_argument(kJob, what);
    return 1;
  }
  db::CollectionAccess access;
  bson_error_t error;
  if (!access.parse_uri(uri_string, &error)) return report_uri_failure(uri_string, error);
  // The job stops at the first read or update that gets no answer: a retry
  // would only wait as long again.
  access.retry_only_if_asked();
  // The server is reached, and the first batch read, before the first
  // document is looked at.
  if (!access.connect(db_name, collection_name, &error)) {
    report_cursor_error(uri_string, error);
    return 0;
  }
  const std::int32_t timeout_ms = access.socket_timeout_ms();
  const ImageFolder folder(image_folder);
  db::BsonPtr filter(BCON_NEW("content_type", BCON_UTF8("image")));
  // How many documents there are, so that a job stopped short can say how
  // many it did not come to. A server that cannot count still converts.
  auto start = std::chrono::steady_clock::now();
  const std::int64_t total = access.count(filter.get(), &error);
  if (total < 0 && db::server_unreachable(error)) {
    report_cursor_error(uri_string, error, std::chrono::steady_clock::now() - start, timeout_ms);
    stop_short(access, -1);
    return 0;
  }
  db::CursorPtr cursor = access.find(filter.get(), nullptr);
  const bson_t* doc;
  for (start = std::chrono::steady_clock::now(); mongoc_cursor_next(cursor.get(), &doc);
       start = std::chrono::steady_clock::now()) {
    const Outcome outcome = convert_image_document(access.collection(), doc, folder, cx_threshold, cy_threshold,
                                                   timeout_ms);
    count(outcome);
    if (outcome == Outcome::update_unanswered) {
      stop_short(access, total);
      return 0;
    }
  }
  if (mongoc_cursor_error(cursor.get(), &error)) {
    if (!db::server_unreachable(error)) {
      report_cursor_error(uri_string, error);
    } else {
      report_cursor_error(uri_string, error, std::chrono::steady_clock::now() - start, timeout_ms);
      stop_short(access, total);
    }
  }
  return 0;
}

}  // namespace

ImageFolder::ImageFolder(std::string_view image_folder) : prefix_(image_folder) {
  const std::size_t slash = prefix_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : prefix_.substr(0, slash + 1);
  rest_ = slash == std::string::npos ? prefix_ : prefix_.substr(slash + 1);
  dir_.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir_) error_ = errno;
}

Outcome convert_image_document(mongoc_collection_t* collection, const bson_t* doc,
                               const ImageFolder& folder, std::int32_t cx_threshold,
                               std::int32_t cy_threshold, std::int32_t socket_timeout_ms) {
  std::uint32_t length = 0;
  const char* stored = db::utf8_field(doc, "external_files", &length);
  if (!stored) return Outcome::not_a_raster;
  std::string_view name(stored, length);
  // A NUL inside the name would cut the path short of what the type test saw.
  if (name.find('\0') != std::string_view::npos || file_type(name) != "ras") return Outcome::not_a_raster;
  std::uint64_t rows = dimension(doc, "coords_cx");       // the PNG's height
  std::uint64_t row_pixels = dimension(doc, "coords_cy");  // the PNG's width
  if (rows <= widen(cx_threshold) || row_pixels <= widen(cy_threshold)) return Outcome::below_threshold;
  // The name comes from the database: it must not lead out of the folder.
  if (has_parent_component(name) || name.starts_with('/'))
    return refuse(doc, folder.shown(name), beneath_reason(EXDEV));
  if (!folder.is_open()) {
    if (machine_fault(folder.error()))
      return trouble(doc, folder.shown(""), folder.error(), msg::reason(folder.error()), Outcome::missing);
    return Outcome::missing;  // no image folder (yet)
  }

  int err = 0;
  // Non-blocking, so that a FIFO of that name cannot stall the job.
  UniqueFd fd = open_beneath(folder.fd(), folder.relative(name), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, err);
  if (!fd) {
    if (err == ELOOP || err == EXDEV) return refuse(doc, folder.shown(name), beneath_reason(err));
    if (machine_fault(err)) return trouble(doc, folder.shown(name), err, msg::reason(err), Outcome::missing);
    return Outcome::missing;  // missing or unreadable: a later call may find it
  }
  Raster raster = read_raster(fd.get(), rows, row_pixels);
  fd.reset();
  if (raster.err) return trouble(doc, folder.shown(name), raster.err, msg::reason(raster.err), Outcome::wrong_size);
  if (!raster.pixels) return Outcome::wrong_size;

  const std::string png = png_name(name);
  const std::string png_relative = folder.relative(png);
  UniqueFd png_dir = open_beneath(folder.fd(), parent_of(png_relative), O_PATH | O_DIRECTORY, 0, err);
  if (!png_dir) {
    if (err == ELOOP || err == EXDEV) return refuse(doc, folder.shown(png), beneath_reason(err));
    return trouble(doc, folder.shown(png), err, msg::reason(err), Outcome::not_written);
  }
  // The PNG is no more open to others than its raster, and belongs to the
  // job's user whoever made an earlier file of that name.
  output::ReplacedFile out;
  if (!out.open_in(png_dir.get(), name_of(png_relative), folder.shown(png), raster.mode, false)) {
    if (out.error_code() == ELOOP || out.error_code() == EINVAL)
      return refuse(doc, folder.shown(png), out.refusal().reason);
    return trouble(doc, folder.shown(png), out.error_code(), out.refusal().reason, Outcome::not_written);
  }
  if (const WriteFailure f = write_png_file(out, raster, rows, row_pixels); f.err)
    return trouble(doc, folder.shown(png), f.err, f.reason, Outcome::not_written);
  return update_document(collection, doc, png, folder.shown(png), socket_timeout_ms);
}

}  // namespace gk::image

extern "C" void graph_korvish_last_image_report(graph_korvish_image_report* report) {
  if (report) *report = gk::image::last_report;
}

// The older form: every document whose PNG was written counts as converted,
// every machine failure as a PNG not written.
extern "C" void graph_korvish_last_image_counts(graph_korvish_image_counts* counts) {
  if (!counts) return;
  const graph_korvish_image_report& r = gk::image::last_report;
  const std::int64_t not_updated = r.update_failed + r.changed + r.update_unanswered;
  *counts = {.documents = r.documents,
             .converted = r.converted + not_updated,
             .update_failed = not_updated,
             .not_a_raster = r.not_a_raster,
             .below_threshold = r.below_threshold,
             .missing = r.missing,
             .wrong_size = r.wrong_size,
             .not_written = r.not_written + r.failed,
             .refused = r.refused};
}

extern "C" int32_t bulk_image_handler(const char* db_name, const char* collection_name,
                                      const char* uri_string, const char* image_folder,
                                      int32_t cx_threshold, int32_t cy_threshold) {
  return gk::msg::guarded("bulk_image_handler", 1, [&] {
    return gk::image::run_job(db_name, collection_name, uri_string, image_folder, cx_threshold,
                              cy_threshold);
  });
}
