#include "common/message.h"

// The stateless half of the message maker, which the library's hosts share
// (gk_support): the form of a line and its printing. Recording a failure
// into the last error lives in last_error.cpp, in the library alone.

#include <cstdio>
#include <cstring>

namespace gk::msg {

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7f) {
      out += c;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
    }
  }
  return out;
}

std::string shown_path(std::string_view path) {
  if (path.size() <= kShownPathBytes) return one_line(path);
  return one_line(path.substr(0, kShownPathBytes)) + "...";
}

std::string reason(int err) {
  const char* text = std::strerror(err);
  return text ? text : "unknown error";
}

std::string file_error(std::string_view path, int err) {
  return shown_path(path) + ": " + reason(err);
}

void note(Stream stream, std::string_view line) {
  // stdout first, so that a line keeps its place against what follows on
  // the other stream.
  std::fflush(stdout);
  std::FILE* f = stream == Stream::out ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace gk::msg
