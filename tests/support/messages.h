#pragma once
// How the library's message lines show a path: whole up to 512 bytes, else
// its first 512 bytes and "..." (written out here, not taken from the code).

#include <string>

namespace gk::testing {

inline std::string shown(const std::string& path) {
  return path.size() <= 512 ? path : path.substr(0, 512) + "...";
}

}  // namespace gk::testing
