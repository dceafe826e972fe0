#pragma once
// The raster job: raw raster files named by image documents become PNG files
// beside them, and each converted document is rewritten to name its PNG.

#include <cstdint>
#include <string>
#include <string_view>

#include <mongoc/mongoc.h>

#include "common/unique_fd.h"

namespace gk::image {

// The image folder argument, a plain prefix of every path: the folder up to
// its last '/' (opened once, links in it followed: it is the caller's), and
// the rest, which is put before each stored name. Every name is resolved
// beneath that folder with no symbolic link in any component.
class ImageFolder {
 public:
  ImageFolder(std::string_view image_folder);  // NOLINT: a folder is its prefix
  bool is_open() const { return static_cast<bool>(dir_); }
  // Why the folder could not be opened (errno), 0 when it is open.
  int error() const { return error_; }
  int fd() const { return dir_.get(); }
  // Path of name relative to the folder: the prefix's rest, then name.
  std::string relative(std::string_view name) const { return rest_ + std::string(name); }
  // The path as the caller would write it, for messages.
  std::string shown(std::string_view name) const { return prefix_ + std::string(name); }

 private:
  std::string prefix_, rest_;
  UniqueFd dir_;
  int error_ = 0;
};

// What became of one document; every value but converted leaves it
// unconverted (and update_unanswered perhaps so).
enum class Outcome {
  converted,          // PNG written, document updated
  update_failed,      // PNG written, the update refused by the server
  changed,            // PNG written, the update matched nothing: the document changed after it was read
  not_a_raster,       // no "external_files" string of type "ras"
  below_threshold,    // a dimension not above its threshold
  missing,            // the raster cannot be opened (missing, unreadable), or the folder is missing
  wrong_size,         // no regular file of either size, or of 2 GiB or more
  not_written,        // the PNG could not be put there (a folder in its place, no permission, the encoder)
  refused,            // a name out of the folder or through a link; a PNG name taken by a link, device or FIFO
  failed,             // a reason of the machine: full disk, file size limit, I/O error, descriptors, memory
  update_unanswered,  // PNG written, the server did not answer the update (or the connection failed)
};

// One document of the job: converts its raster if it names one ("ras" file
// type) and both dimensions are above their thresholds, then sets
// "external_files" to the PNG name and "updated" to true, with the document
// itself as selector. A refused update is reported on standard output; a
// refused document, a PNG not written and a changed document with a note
// on standard error naming its _id; a failure of the machine and an update
// without answer with a failure line naming it. socket_timeout_ms is the
// connection's (the URI's socketTimeoutMS): an update that failed after
// waiting that long got no answer.
Outcome convert_image_document(mongoc_collection_t* collection, const bson_t* doc,
                               const ImageFolder& folder, std::int32_t cx_threshold,
                               std::int32_t cy_threshold,
                               std::int32_t socket_timeout_ms = MONGOC_DEFAULT_SOCKETTIMEOUTMS);

}  // namespace gk::image
