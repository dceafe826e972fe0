#pragma once
// The names of corpus files, for everyone who writes, reads or lists them:
// the numbered file "<prefix><n>.txt" and the single-corpus job's start file
// "<prefix>bow.txt". The prefix is used as given: a folder ending in '/', or
// the stem of a file name.

#include <cstdint>
#include <string>
#include <string_view>

namespace gk::text {

inline std::string numbered_corpus_file(std::string_view prefix, std::int32_t number) {
  std::string path(prefix);
  path += std::to_string(number);
  path += ".txt";
  return path;
}

inline std::string start_corpus_file(std::string_view prefix) {
  std::string path(prefix);
  path += "bow.txt";
  return path;
}

}  // namespace gk::text
