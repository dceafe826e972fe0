/*
 * Makes text of arbitrary bytes fit for XML and JSON, and writes finished text to a file. Both
 * escapers pass their input through utf8_repaired first, and can then go byte by byte: the
 * characters they replace are ASCII, which never occurs inside a longer UTF-8 sequence.
 */
#include "markup.h"

#include <unistd.h>

#include <cstdio>

#include "cli.h"
#include "common/output_file.h"

namespace gk::cli {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of s, 0 when there is
// none (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(0);
  if (b < 0x80) return 1;
  std::size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (n == 0 || s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  unsigned char second = byte(1);
  if (b == 0xE0 && second < 0xA0) return 0;  // overlong
  if (b == 0xED && second > 0x9F) return 0;  // surrogate
  if (b == 0xF0 && second < 0x90) return 0;  // overlong
  if (b == 0xF4 && second > 0x8F) return 0;  // past U+10FFFF
  return n;
}

}  // namespace

std::string utf8_repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t n = utf8_sequence(text);
    auto first = static_cast<unsigned char>(text[0]);
    // Control characters but the tab are replaced as well, line feeds and NULs included. A bad
    // sequence costs one replacement a byte: a cut E2 82 at the end gives two.
    if (n == 0 || (n == 1 && ((first < 0x20 && first != '\t') || first == 0x7F))) {
      out += kReplacement;
      n = 1;
    } else {
      out += text.substr(0, n);
    }
    text.remove_prefix(n);
  }
  return out;
}

std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : utf8_repaired(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : utf8_repaired(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      // Written as an escape so that text holding a closing script tag cannot end a script element
      // the JSON stands in.
      case '<': out += "\\u003c"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

void write_text_file(const std::string& path, std::string_view text) {
  OutputFile out;
  // A file that cannot be opened is not removed; only a failed close, after the old content is
  // gone, leads to the unlink.
  if (!out.open(path, OutputFile::Mode::truncate)) throw Failure(out.error());
  out.write(text);
  if (out.close()) return;
  ::unlink(path.c_str());  // a cut picture or page would only mislead
  throw Failure(out.error());
}

}  // namespace gk::cli
