#include "common/message.h"

#include <cstdio>
#include <cstring>

namespace gk::msg {
namespace {

// One error text per thread: a host that calls from several threads (one at
// a time) reads the failure of the call it made.
thread_local std::string last;
// Used instead of `last` when memory ran out: filled without allocating.
thread_local char last_fixed_text[256];
thread_local const char* last_fixed = nullptr;

std::FILE* file_of(Stream s) { return s == Stream::out ? stdout : stderr; }

void print(Stream s, std::string_view line) {
  // stdout first, so that a line keeps its place against what follows on
  // the other stream.
  std::fflush(stdout);
  std::FILE* f = file_of(s);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

void record(std::string_view line) noexcept {
  try {
    if (last_fixed) return;  // the first failure stands
    if (!last.empty()) last += '\n';
    last += line;
  } catch (...) {
    std::snprintf(last_fixed_text, sizeof last_fixed_text, "%.*s", static_cast<int>(line.size()),
                  line.data());
    last_fixed = last_fixed_text;
  }
}

}  // namespace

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

void clear_last_error() {
  last.clear();
  last_fixed = nullptr;
}

const char* last_error() { return last_fixed ? last_fixed : last.c_str(); }

void fail(Stream stream, std::string_view line) {
  print(stream, line);
  record(line);
}

void note(Stream stream, std::string_view line) { print(stream, line); }

void fail_without_memory(const char* job, const char* text) noexcept {
  std::fflush(stdout);
  std::fputs(job, stderr);
  std::fputs(": ", stderr);
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::snprintf(last_fixed_text, sizeof last_fixed_text, "%s: %s", job, text);
  last_fixed = last_fixed_text;
}

void fail_job(std::string_view job, std::string_view text) {
  std::string line(job);
  line += ": ";
  line += text;
  fail(Stream::err, line);
}

void null_argument(const char* job, const char* what) { fail_job(job, std::string(what) + " is NULL"); }

}  // namespace gk::msg
