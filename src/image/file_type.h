#pragma once
// File-type test and the names the raster job derives from a stored name.

#include <string>
#include <string_view>

namespace gk::image {

// The last non-empty part of name cut at every '.', as a view into name;
// empty when the name has none (empty, or only dots). A name without a dot
// is its own file type.
std::string_view file_type(std::string_view name);

// The PNG file that sits beside a raster: the name cut just before the dot
// that introduces its file type, then ".png" (scan.ras -> scan.png,
// a.b.ras -> a.b.png, old.scans/page.ras -> old.scans/page.png,
// ras -> ras.png, .ras -> .png). A name with no such dot keeps all of it.
std::string png_name(std::string_view name);

// True when a '/'-separated component of name is "..": such a name would
// reach outside the folder it is meant to be relative to.
bool has_parent_component(std::string_view name);

}  // namespace gk::image
