#include "image/raster_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/output_policy.h"
#include "common/unique_fd.h"
#include "extract/collection.h"
#include "graph_korvish.h"
#include "image/file_type.h"
#include "image/png_encode.h"
#include "image/uri_redaction.h"

namespace gk::image {
namespace {

constexpr const char* kCursorErrorFormat = "error:  database generated - an error occurred: %s\n";
// A raster's size is held as a signed 32-bit count of bytes.
constexpr std::uint64_t kMaxRasterBytes = 0x7fffffff;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char[], FreeDeleter>;

Buffer allocate(std::size_t bytes) { return Buffer(static_cast<unsigned char*>(std::malloc(bytes))); }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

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
  int64_t value = 0;  // absent, or not a 64-bit integer: 0
  extract::int64_field(doc, key, &value);
  return static_cast<std::uint64_t>(value);
}

// Thresholds are compared as unsigned 64-bit numbers after widening with their
// sign: a negative threshold is above every non-negative dimension.
constexpr std::uint64_t widen(std::int32_t threshold) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(threshold));
}

void update_document(mongoc_collection_t* collection, const bson_t* doc, const std::string& png) {
  extract::BsonPtr update(BCON_NEW("$set", "{", "external_files", BCON_UTF8(png.c_str()),
                                   "updated", BCON_BOOL(true), "}"));
  bson_error_t error;
  // The whole fetched document is the selector: a document that another
  // writer changed meanwhile matches nothing and is left alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  bool ok = mongoc_collection_update(collection, MONGOC_UPDATE_NONE, doc, update.get(), nullptr,
                                     &error);
#pragma GCC diagnostic pop
  if (!ok) std::printf("error:  database generated error - %s\n", error.message);
}

int32_t run_job(const char* db_name, const char* collection_name, const char* uri_string,
                const char* image_folder, int32_t cx_threshold, int32_t cy_threshold) {
  const std::string folder(image_folder ? image_folder : "");
  extract::CollectionAccess access;
  bson_error_t error;
  if (!access.parse_uri(uri_string, &error)) {
    // The URI may carry a password, and the driver's message may quote it.
    std::string_view password = uri_password(uri_string);
    std::fprintf(stderr, "failed to parse URI: %s\nerror message:       %s\n",
                 redact_uri(uri_string).c_str(), redact(error.message, password).c_str());
    return 1;
  }
  if (!access.connect(db_name, collection_name, &error)) {
    // No client or no collection handle: no document can be read.
    std::fprintf(stderr, kCursorErrorFormat, error.message);
    return 0;
  }
  extract::BsonPtr filter(BCON_NEW("content_type", BCON_UTF8("image")));
  extract::CursorPtr cursor = access.find(filter.get(), nullptr);
  const bson_t* doc;
  while (mongoc_cursor_next(cursor.get(), &doc))
    convert_image_document(access.collection(), doc, folder, cx_threshold, cy_threshold);
  if (mongoc_cursor_error(cursor.get(), &error)) std::fprintf(stderr, kCursorErrorFormat, error.message);
  return 0;
}

}  // namespace

bool convert_raster(const std::string& raster_path, const std::string& png_path,
                    std::uint64_t rows, std::uint64_t row_pixels) {
  // Non-blocking, so that a FIFO of that name cannot stall the job.
  UniqueFd raster(::open(raster_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st;
  if (!raster || ::fstat(raster.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t pixels, rgb_bytes;
  if (size > kMaxRasterBytes || __builtin_mul_overflow(rows, row_pixels, &pixels) || pixels == 0)
    return false;
  bool rgb;
  if (!__builtin_mul_overflow(pixels, std::uint64_t{3}, &rgb_bytes) && rgb_bytes == size)
    rgb = true;
  else if (pixels == size)
    rgb = false;
  else
    return false;
  // From here both dimensions are below 2^31: they fit the encoder's types.

  Buffer file(allocate(size));
  if (!file || !read_exactly(raster.get(), file.get(), size)) return false;
  raster.reset();

  RasterImage image{file.get(), static_cast<std::uint32_t>(row_pixels),
                    static_cast<std::uint32_t>(rows), rgb};
  Buffer row(allocate(row_pixels * (rgb ? 3 : 1)));
  if (!row) return false;
  output::ReplacedFile png;
  if (!png.open(png_path)) return false;
  UniqueFd copy(::fcntl(png.fd(), F_DUPFD_CLOEXEC, 0));  // stdio owns and closes its own
  FilePtr out(copy ? ::fdopen(copy.get(), "wb") : nullptr);
  if (!out) return false;
  copy.release();
  if (!write_png(out.get(), image, row.get())) return false;
  if (std::fclose(out.release()) != 0) return false;  // a late write error
  return png.commit();
}

bool convert_image_document(mongoc_collection_t* collection, const bson_t* doc,
                            std::string_view image_folder, std::int32_t cx_threshold,
                            std::int32_t cy_threshold) {
  std::uint32_t length = 0;
  const char* stored = extract::utf8_field(doc, "external_files", &length);
  if (!stored) return false;
  std::string_view name(stored, length);
  // A NUL inside the name would cut the path short of what the type test saw.
  if (name.find('\0') != std::string_view::npos || file_type(name) != "ras") return false;
  std::uint64_t rows = dimension(doc, "coords_cx");       // the PNG's height
  std::uint64_t row_pixels = dimension(doc, "coords_cy");  // the PNG's width
  if (rows <= widen(cx_threshold) || row_pixels <= widen(cy_threshold)) return false;
  // The name comes from the database: it must not lead out of the folder.
  if (has_parent_component(name)) return false;

  std::string png = png_name(name);
  std::string raster_path(image_folder);
  raster_path += name;
  std::string png_path(image_folder);
  png_path += png;
  if (!convert_raster(raster_path, png_path, rows, row_pixels)) return false;
  update_document(collection, doc, png);
  return true;
}

}  // namespace gk::image

extern "C" int32_t bulk_image_handler(const char* db_name, const char* collection_name,
                                      const char* uri_string, const char* image_folder,
                                      int32_t cx_threshold, int32_t cy_threshold) {
  try {
    return gk::image::run_job(db_name, collection_name, uri_string, image_folder, cx_threshold,
                              cy_threshold);
  } catch (...) {
    return 0;  // only an allocation can fail here; every handle is released by now
  }
}
