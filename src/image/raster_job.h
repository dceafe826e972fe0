#pragma once
// The raster job: raw raster files named by image documents become PNG files
// beside them, and each converted document is rewritten to name its PNG.

#include <cstdint>
#include <string>
#include <string_view>

#include <mongoc/mongoc.h>

namespace gk::image {

// Converts the raster file at raster_path, of rows rows of row_pixels pixels,
// into a PNG at png_path. The pixel form follows from the exact file size
// (rows * row_pixels * 3 bytes: RGB; rows * row_pixels: grey). False when
// the file cannot be opened or is not a regular file, its size fits neither
// form or is 2 GiB or more, or reading, allocation, creating or encoding
// fails; nothing is then left at png_path that was not there before.
bool convert_raster(const std::string& raster_path, const std::string& png_path,
                    std::uint64_t rows, std::uint64_t row_pixels);

// One document of the job: converts its raster if it names one ("ras" file
// type, no ".." component) and both dimensions are above their thresholds,
// then sets "external_files" to the PNG name and "updated" to true, with the
// document itself as selector. A failed update is reported on standard
// output. True when a PNG was written.
bool convert_image_document(mongoc_collection_t* collection, const bson_t* doc,
                            std::string_view image_folder, std::int32_t cx_threshold,
                            std::int32_t cy_threshold);

}  // namespace gk::image
