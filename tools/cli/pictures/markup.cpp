/*
 * Turns arbitrary bytes into text for pages, scripts, XML and JSON, and writes finished text to a
 * file. The converters first pass their input through utf8_repaired, directly or by way of
 * for_each_character, so the code after it can rely on well-formed UTF-8 without stray control
 * characters. utf8_sequence is the one judge of what is well formed, for the repair and for the
 * decoding that follows.
 */
#include "pictures/markup.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "frame/cli.h"
#include "frame/tool_output.h"

namespace gk::cli {

namespace {

// Accepted by utf8_sequence itself, so repairing text a second time changes nothing.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of s, 0 when there is
// none (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // s must not be empty; both callers loop while text is left.
  unsigned char b = byte(0);
  if (b < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, and bytes from 0xF5 up only values past
  // U+10FFFF, so they are no lead bytes.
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

// Calls ascii(c) for each ASCII byte and wide(code point) for each other
// character of repaired text.
template <typename Ascii, typename Wide>
void for_each_character(std::string_view text, Ascii ascii, Wide wide) {
  // Held in a local, as rest is a view into it. After the repair n is never 0, so each round moves
  // on and the loop ends.
  std::string utf8 = utf8_repaired(text);
  for (std::string_view rest = utf8; !rest.empty();) {
    std::size_t n = utf8_sequence(rest);
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(rest[i])); };
    if (n == 1) {
      ascii(rest[0]);
    } else {
      // Joins the payload bits of the bytes: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
      std::uint32_t cp = n == 2 ? (b(0) & 0x1F) << 6 | (b(1) & 0x3F)
                       : n == 3 ? (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)
                                : (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
      wide(cp);
    }
    rest.remove_prefix(n);
  }
}

// \uXXXX, as a surrogate pair past U+FFFF.
void append_u_escape(std::string& out, std::uint32_t cp) {
  char text[16];
  if (cp > 0xFFFF) {
    // For U+1F600 this leaves 0xF600, whose upper bits give d83d and lower ten bits de00. The pair
    // takes 12 characters and the terminator, within the buffer.
    cp -= 0x10000;
    std::snprintf(text, sizeof text, "\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
  } else {
    std::snprintf(text, sizeof text, "\\u%04x", cp);
  }
  out += text;
}

}  // namespace

// ASCII passes unchanged, tags and ampersands included, so the input must already be markup;
// U+00E9 becomes "&#233;".
std::string ascii_markup(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for_each_character(utf8, [&](char c) { out += c; },
                     [&](std::uint32_t cp) { out += "&#" + std::to_string(cp) + ";"; });
  return out;
}

std::string ascii_script(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for_each_character(utf8, [&](char c) { out += c; }, [&](std::uint32_t cp) { append_u_escape(out, cp); });
  return out;
}

std::string utf8_repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t n = utf8_sequence(text);
    auto first = static_cast<unsigned char>(text[0]);
    bool control = first < 0x20 && first != '\t' && first != '\n' && first != '\r';
    // A bad sequence is replaced byte by byte, so that good text right after it is kept: E2 82 41
    // gives two replacements and then "A".
    if (n == 0 || (n == 1 && (control || first == 0x7F))) {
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
  // Going byte by byte is enough, since bytes of longer sequences are all 0x80 or above and match
  // no case. With both quotes escaped the result also fits attribute values.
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
  for_each_character(
      text,
      [&](char c) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          // Keeps a "</script>" within the string from ending the script element around it; JSON
          // reads the escape as the same character.
          case '<': out += "\\u003c"; break;
          // Other control characters need no case, because the repair has already replaced them.
          default: out += c;
        }
      },
      [&](std::uint32_t cp) { append_u_escape(out, cp); });
  return out + "\"";
}

void write_text_file(const std::string& path, std::string_view text) {
  // Through the output policy: a failed write leaves the earlier file.
  ToolOutput out(path);
  out.write(text.data(), text.size());
  out.commit();
}

}  // namespace gk::cli
