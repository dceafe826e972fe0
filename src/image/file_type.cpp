#include "image/file_type.h"

#include <cstring>
#include <new>

#include "graph_korvish.h"

namespace gk::image {

std::string_view file_type(std::string_view name) {
  // Trailing and repeated dots make no empty parts, so drop the trailing ones
  // and take what follows the last dot left.
  std::size_t end = name.find_last_not_of('.');
  if (end == std::string_view::npos) return {};
  std::string_view stem = name.substr(0, end + 1);
  std::size_t dot = stem.rfind('.');
  return dot == std::string_view::npos ? stem : stem.substr(dot + 1);
}

std::string png_name(std::string_view name) {
  std::string_view type = file_type(name);
  std::size_t cut = name.size();
  if (!type.empty() && type.data() != name.data())
    cut = static_cast<std::size_t>(type.data() - name.data()) - 1;  // the dot before the type
  std::string out(name.substr(0, cut));
  out += ".png";
  return out;
}

bool has_parent_component(std::string_view name) {
  while (true) {
    std::size_t slash = name.find('/');
    if (name.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    name.remove_prefix(slash + 1);
  }
}

}  // namespace gk::image

extern "C" char* get_image_file_type(const char* name) {
  // Library-owned copy, valid until the next call; grows as needed.
  static std::string result;
  if (!name) return nullptr;
  std::string_view type = gk::image::file_type(name);
  if (type.empty()) return nullptr;
  try {
    result.assign(type);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return result.data();
}
