#include "image/raster_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

bool read_exactly(int fd, unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // error, or the file shrank under us
    done += static_cast<std::size_t>(n);
  }
  return true;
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

Outcome refuse(const bson_t* doc, const std::string& shown, const std::string& reason) {
  msg::note(msg::Stream::err,
            std::string(kJob) + ": document " + document_id(doc) + " refused: " + msg::shown_path(shown) + ": " + reason);
  return Outcome::refused;
}

bool update_document(mongoc_collection_t* collection, const bson_t* doc, const std::string& png) {
  db::BsonPtr update(BCON_NEW("$set", "{", "external_files", BCON_UTF8(png.c_str()),
                              "updated", BCON_BOOL(true), "}"));
  bson_error_t error;
  // The whole fetched document is the selector: a document that another
  // writer changed meanwhile matches nothing and is left alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  bool ok = mongoc_collection_update(collection, MONGOC_UPDATE_NONE, doc, update.get(), nullptr,
                                     &error);
#pragma GCC diagnostic pop
  if (!ok) msg::fail(msg::Stream::out, "error:  database generated error - " + msg::one_line(error.message));
  return ok;
}

// The raster's pixels, read whole; empty when the file is no raster of
// these dimensions (then the document is left alone).
struct Raster {
  Buffer pixels;
  bool rgb = false;
  mode_t mode = 0;
};

Raster read_raster(int fd, std::uint64_t rows, std::uint64_t row_pixels) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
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
  if (!r.pixels || !read_exactly(fd, r.pixels.get(), size)) return {};
  r.mode = st.st_mode & 0666;
  return r;
}

bool write_png_file(output::ReplacedFile& png, const Raster& raster, std::uint64_t rows,
                    std::uint64_t row_pixels) {
  const std::size_t row_bytes = row_pixels * (raster.rgb ? 3 : 1);
  const unsigned char* pixels = raster.pixels.get();
  PngImage image{static_cast<std::uint32_t>(row_pixels), static_cast<std::uint32_t>(rows), raster.rgb,
                 [&](std::uint32_t y, unsigned char* row) { std::memcpy(row, pixels + y * row_bytes, row_bytes); }};
  // A small buffer, so that libpng's chunk headers, data and checksums go
  // to the file in few writes; the job holds no other copy of the image.
  constexpr std::size_t kBuffer = 16 * 1024;
  auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
  std::size_t used = 0;
  bool failed = false;
  auto flush = [&] {
    for (std::size_t done = 0; done < used && !failed;) {
      const ssize_t n = ::write(png.fd(), buffer.get() + done, used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) failed = true;
      done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    used = 0;
    return !failed;
  };
  const bool encoded = encode_png(image, [&](const unsigned char* bytes, std::size_t size) {
    while (size > 0 && !failed) {
      if (used == kBuffer && !flush()) break;
      const std::size_t take = std::min(size, kBuffer - used);
      std::memcpy(buffer.get() + used, bytes, take);
      used += take, bytes += take, size -= take;
    }
    return !failed;
  });
  return encoded && flush() && png.commit();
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

void report_cursor_error(const char* uri_string, const bson_error_t& error) {
  msg::fail(msg::Stream::err, kCursorError + msg::one_line(db::redact(error.message, uri_string)));
}

// What the last job did, for graph_korvish_last_image_counts.
graph_korvish_image_counts last_counts{};

void count(Outcome o) {
  graph_korvish_image_counts& c = last_counts;
  ++c.documents;
  switch (o) {
    case Outcome::converted: ++c.converted; break;
    case Outcome::update_failed: ++c.converted, ++c.update_failed; break;
    case Outcome::not_a_raster: ++c.not_a_raster; break;
    case Outcome::below_threshold: ++c.below_threshold; break;
    case Outcome::missing: ++c.missing; break;
    case Outcome::wrong_size: ++c.wrong_size; break;
    case Outcome::not_written: ++c.not_written; break;
    case Outcome::refused: ++c.refused; break;
  }
}

int32_t run_job(const char* db_name, const char* collection_name, const char* uri_string,
                const char* image_folder, int32_t cx_threshold, int32_t cy_threshold) {
  last_counts = {};
  for (auto [what, value] : {std::pair{"db_name", db_name}, {"collection_name", collection_name},
                             {"uri_string", uri_string}, {"image_folder", image_folder}}) {
    if (value) continue;
    msg::null_argument(kJob, what);
    return 1;
  }
  db::CollectionAccess access;
  bson_error_t error;
  if (!access.parse_uri(uri_string, &error)) return report_uri_failure(uri_string, error);
  // The server is reached, and the first batch read, before the first
  // document is looked at.
  if (!access.connect(db_name, collection_name, &error)) {
    report_cursor_error(uri_string, error);
    return 0;
  }
  const ImageFolder folder(image_folder);
  db::BsonPtr filter(BCON_NEW("content_type", BCON_UTF8("image")));
  db::CursorPtr cursor = access.find(filter.get(), nullptr);
  const bson_t* doc;
  while (mongoc_cursor_next(cursor.get(), &doc))
    count(convert_image_document(access.collection(), doc, folder, cx_threshold, cy_threshold));
  if (mongoc_cursor_error(cursor.get(), &error)) report_cursor_error(uri_string, error);
  return 0;
}

}  // namespace

ImageFolder::ImageFolder(std::string_view image_folder) : prefix_(image_folder) {
  const std::size_t slash = prefix_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : prefix_.substr(0, slash + 1);
  rest_ = slash == std::string::npos ? prefix_ : prefix_.substr(slash + 1);
  dir_.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

Outcome convert_image_document(mongoc_collection_t* collection, const bson_t* doc,
                               const ImageFolder& folder, std::int32_t cx_threshold,
                               std::int32_t cy_threshold) {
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
  if (!folder.is_open()) return Outcome::missing;

  int err = 0;
  // Non-blocking, so that a FIFO of that name cannot stall the job.
  UniqueFd fd = open_beneath(folder.fd(), folder.relative(name), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, err);
  if (!fd) {
    if (err == ELOOP || err == EXDEV) return refuse(doc, folder.shown(name), beneath_reason(err));
    return Outcome::missing;  // missing or unreadable: a later call may find it
  }
  Raster raster = read_raster(fd.get(), rows, row_pixels);
  fd.reset();
  if (!raster.pixels) return Outcome::wrong_size;

  const std::string png = png_name(name);
  const std::string png_relative = folder.relative(png);
  UniqueFd png_dir = open_beneath(folder.fd(), parent_of(png_relative), O_PATH | O_DIRECTORY, 0, err);
  if (!png_dir) {
    if (err == ELOOP || err == EXDEV) return refuse(doc, folder.shown(png), beneath_reason(err));
    return Outcome::not_written;
  }
  // The PNG is no more open to others than its raster, and belongs to the
  // job's user whoever made an earlier file of that name.
  output::ReplacedFile out;
  if (!out.open_in(png_dir.get(), name_of(png_relative), folder.shown(png), raster.mode, false)) {
    if (out.error_code() == ELOOP || out.error_code() == EINVAL)
      return refuse(doc, folder.shown(png), out.refusal().reason);
    return Outcome::not_written;
  }
  if (!write_png_file(out, raster, rows, row_pixels)) return Outcome::not_written;
  return update_document(collection, doc, png) ? Outcome::converted : Outcome::update_failed;
}

}  // namespace gk::image

extern "C" void graph_korvish_last_image_counts(graph_korvish_image_counts* counts) {
  if (counts) *counts = gk::image::last_counts;
}

extern "C" int32_t bulk_image_handler(const char* db_name, const char* collection_name,
                                      const char* uri_string, const char* image_folder,
                                      int32_t cx_threshold, int32_t cy_threshold) {
  return gk::msg::guarded("bulk_image_handler", 1, [&] {
    return gk::image::run_job(db_name, collection_name, uri_string, image_folder, cx_threshold,
                              cy_threshold);
  });
}
