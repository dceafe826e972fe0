// get_image_file_type, and the names the raster job derives from a stored
// name (file_type, png_name, has_parent_component), on arbitrary bytes,
// against plain references that cut the name part by part.
//
// Input: the name, all of it. The exported test takes it as a C string (up to its
// first NUL); the helpers take every byte.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "graph_korvish.h"
#include "image/file_type.h"
#include "support/fuzz_input.h"
#include "support/fuzz_support.h"

namespace {

struct Part {
  std::size_t begin;
  std::string_view text;
};

// The parts of name between dots, the empty ones dropped.
std::vector<Part> dot_parts(std::string_view name) {
  std::vector<Part> parts;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '.') continue;
    if (i > begin) parts.push_back({begin, name.substr(begin, i - begin)});
    begin = i + 1;
  }
  return parts;
}

// The name up to the dot just before its last part (all of it when that
// part has no dot before it, or there is none), then ".png".
std::string reference_png_name(std::string_view name) {
  const std::vector<Part> parts = dot_parts(name);
  std::size_t cut = name.size();
  if (!parts.empty() && parts.back().begin > 0) cut = parts.back().begin - 1;
  return std::string(name.substr(0, cut)) + ".png";
}

bool reference_has_parent(std::string_view name) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/') continue;
    if (name.substr(begin, i - begin) == "..") return true;
    begin = i + 1;
  }
  return false;
}

void check_file_type(std::string_view name) {
  const std::vector<Part> parts = dot_parts(name);
  const std::string_view type = gk::image::file_type(name);
  if (parts.empty()) {
    FUZZ_CHECK(type.empty(), "a name of dots only has no file type");
    return;
  }
  FUZZ_CHECK(type == parts.back().text, "file type '%.*s', reference '%.*s'", static_cast<int>(type.size()),
             type.data(), static_cast<int>(parts.back().text.size()), parts.back().text.data());
  // A view of the last part in place: nothing but dots after it.
  FUZZ_CHECK(type.data() == name.data() + parts.back().begin, "file type is not the last part in place");
  FUZZ_CHECK(type.find('.') == std::string_view::npos && !type.empty(), "file type holds a dot or is empty");
  const std::size_t after = parts.back().begin + type.size();
  FUZZ_CHECK(name.find_first_not_of('.', after) == std::string_view::npos, "more than dots after the file type");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = gk::fuzz::FuzzInput(data, size).rest();
  check_file_type(bytes);

  const std::string png = gk::image::png_name(bytes);
  const std::string want_png = reference_png_name(bytes);
  FUZZ_CHECK(png == want_png, "png name '%s', reference '%s'", png.c_str(), want_png.c_str());
  FUZZ_CHECK(gk::image::file_type(png) == "png", "the png name has file type '%s'",
             std::string(gk::image::file_type(png)).c_str());
  FUZZ_CHECK(gk::image::has_parent_component(bytes) == reference_has_parent(bytes), "'..' component test differs");

  // The exported test, on the C string, with the caller's text unchanged.
  const std::string c_name(bytes.substr(0, bytes.find('\0')));
  std::vector<char> caller(c_name.begin(), c_name.end());
  caller.push_back('\0');
  const char* type = get_image_file_type(caller.data());
  FUZZ_CHECK(std::string_view(caller.data()) == c_name, "the caller's text was changed");
  const std::vector<Part> parts = dot_parts(c_name);
  if (parts.empty()) {
    FUZZ_CHECK(type == nullptr, "a name without a file type gave '%s'", type);
  } else {
    FUZZ_CHECK(type != nullptr, "no file type for '%s'", c_name.c_str());
    FUZZ_CHECK(parts.back().text == type, "get_image_file_type '%s', reference '%.*s'", type,
               static_cast<int>(parts.back().text.size()), parts.back().text.data());
    const auto at = reinterpret_cast<uintptr_t>(type), from = reinterpret_cast<uintptr_t>(caller.data());
    FUZZ_CHECK(at < from || at >= from + caller.size(), "the result lies in the caller's text");
  }
  return 0;
}
