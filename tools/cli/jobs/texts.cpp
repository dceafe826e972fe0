/*
 * Turns the bytes of text files and lines of JSON into what the load job stores. For a text,
 * decode_text checks the bytes and gives UTF-8 with LF line ends, and split_paragraphs cuts that
 * into pieces and folds the white space of each through normalised. For a JSON line, JsonParser
 * builds a JsonValue tree, which append_json copies into BSON once the whole line has parsed.
 * split_paragraphs and only_space walk the text without checking it, so they need valid UTF-8, as
 * decode_text gives it.
 */
#include "jobs/texts.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace gk::cli {

namespace {

// Folds case and separators so that encoding_named compares one spelling: "UTF_8 SIG" becomes
// "utf-8-sig". Only ASCII letters change, whatever the locale.
std::string lowered(std::string_view name) {
  std::string out;
  for (char c : name) out += (c == '_' || c == ' ') ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// Appends c as one to four bytes, the high bits first: U+00E9 gives C3 A9, U+20AC gives E2 82 AC.
// Surrogates are not refused here; string() does that before it calls.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at text[at] (Python's strict
// decoder: no overlong forms, no surrogates, nothing past U+10FFFF), or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // The narrowed second-byte ranges do the refusing: below A0 after E0 and below 90 after F0 are
  // overlong forms, above 9F after ED are surrogates, above 8F after F4 lies past U+10FFFF. C0,
  // C1, F5 upward and a continuation byte in the lead's place match no branch.
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  else if (lead == 0xE0) n = 3, low = 0xA0;
  else if (lead >= 0xE1 && lead <= 0xEC) n = 3;
  else if (lead == 0xED) n = 3, high = 0x9F;
  else if (lead >= 0xEE && lead <= 0xEF) n = 3;
  else if (lead == 0xF0) n = 4, low = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3) n = 4;
  else if (lead == 0xF4) n = 4, high = 0x8F;
  else return 0;
  if (at + n > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  return n;
}

// The code point at text[at] of valid UTF-8, and its length in *length.
char32_t code_point(std::string_view text, std::size_t at, std::size_t* length) {
  // Joins the payload bits of the bytes: E2 82 AC gives 2 << 12 | 2 << 6 | 0x2C = U+20AC. The lead
  // alone decides how many bytes are read, so a cut sequence would be read past its end.
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  const char32_t lead = byte(at);
  if (lead < 0x80) return *length = 1, lead;
  if (lead < 0xE0) return *length = 2, (lead & 0x1F) << 6 | (byte(at + 1) & 0x3F);
  if (lead < 0xF0) return *length = 3, (lead & 0x0F) << 12 | (byte(at + 1) & 0x3F) << 6 | (byte(at + 2) & 0x3F);
  *length = 4;
  return (lead & 0x07) << 18 | (byte(at + 1) & 0x3F) << 12 | (byte(at + 2) & 0x3F) << 6 | (byte(at + 3) & 0x3F);
}

// Python's str.splitlines() boundaries other than "\r\n", which counts as one.
bool is_line_boundary(char32_t c) {
  switch (c) {
    case U'\n': case U'\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E: case 0x85:
    case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

// The words of piece joined by one blank.
std::string normalised(std::string_view piece) {
  std::string out;
  // A gap is only noted, and written before the next word, so blanks at either end vanish: "  a \t
  // b " gives "a b". White space alone gives "", which split_paragraphs drops.
  bool gap = false;
  for (std::size_t at = 0, n = 0; at < piece.size(); at += n) {
    const char32_t c = code_point(piece, at, &n);
    if (is_python_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(piece.substr(at, n));
  }
  return out;
}

// --- JSON, as Python's json module reads it ------------------------------------

struct JsonValue {
  enum class Kind { null, boolean, integer, real, string, array, object } kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
  std::vector<std::string> keys;  // object
  std::vector<JsonValue> values;  // object (beside keys) or array
};

// A recursive-descent parser over one line: at_ is the next byte to read, and each rule moves it
// past what it matched. A rule that fails leaves the reason in why_ through fail, and its callers
// pass the false up. One parser reads one document, as nothing resets at_ between calls, and the
// result must be a fresh JsonValue, since strings and members are appended to it.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  bool document(JsonValue* out, std::string* why) {
    skip_blanks();
    if (!value(out, 0)) return *why = why_, false;
    skip_blanks();
    if (at_ != text_.size()) return *why = "extra data at character " + std::to_string(at_ + 1), false;
    return true;
  }

 private:
  // Deeper than the server stores, and bounded for the stack.
  static constexpr int kMaxDepth = 200;

  bool fail(std::string why) {
    why_ = std::move(why) + " at character " + std::to_string(at_ + 1);
    return false;
  }
  void skip_blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool take(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool value(JsonValue* out, int depth) {
    // The top value has depth 0 and each object or array adds one, so a value 200 levels down
    // still parses and one at 201 is refused.
    if (depth > kMaxDepth) return fail("nested too deep");
    if (at_ >= text_.size()) return fail("expecting a value");
    const char c = text_[at_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') return out->kind = JsonValue::Kind::string, string(&out->text);
    if (take("true")) return out->kind = JsonValue::Kind::boolean, out->boolean = true, true;
    if (take("false")) return out->kind = JsonValue::Kind::boolean, true;
    if (take("null")) return out->kind = JsonValue::Kind::null, true;
    if (take("NaN")) return out->kind = JsonValue::Kind::real, out->real = std::nan(""), true;
    if (take("Infinity")) return out->kind = JsonValue::Kind::real, out->real = HUGE_VAL, true;
    // Must come before number(), which would take the minus sign and then find no digit.
    if (take("-Infinity")) return out->kind = JsonValue::Kind::real, out->real = -HUGE_VAL, true;
    return number(out);
  }

  bool object(JsonValue* out, int depth) {
    out->kind = JsonValue::Kind::object;
    ++at_;
    skip_blanks();
    if (take("}")) return true;
    for (;;) {
      skip_blanks();
      if (at_ >= text_.size() || text_[at_] != '"') return fail("expecting a name in double quotes");
      std::string key;
      if (!string(&key)) return false;
      // BSON ends a field name at its first NUL. A NUL in a string value passes, as append_json
      // hands over the value's length.
      if (key.find('\0') != std::string::npos) return fail("a name holds a NUL, which no document can store");
      skip_blanks();
      if (!take(":")) return fail("expecting ':'");
      skip_blanks();
      JsonValue member;
      if (!value(&member, depth + 1)) return false;
      // A repeated name takes over the earlier slot, as in a Python dict: {"a": 1, "b": 2, "a": 3}
      // gives a = 3, then b = 2. keys and values grow together, so one index serves both.
      std::size_t slot = 0;
      while (slot < out->keys.size() && out->keys[slot] != key) ++slot;
      if (slot < out->keys.size()) {
        out->values[slot] = std::move(member);
      } else {
        out->keys.push_back(std::move(key));
        out->values.push_back(std::move(member));
      }
      skip_blanks();
      if (take("}")) return true;
      if (!take(",")) return fail("expecting ',' or '}'");
    }
  }

  bool array(JsonValue* out, int depth) {
    out->kind = JsonValue::Kind::array;
    ++at_;
    skip_blanks();
    if (take("]")) return true;
    for (;;) {
      skip_blanks();
      // The element is parsed in place. The reference to it holds during the call, because nested
      // values go into the element's own vector and not into this one.
      out->values.emplace_back();
      if (!value(&out->values.back(), depth + 1)) return false;
      skip_blanks();
      if (take("]")) return true;
      if (!take(",")) return fail("expecting ',' or ']'");
    }
  }

  bool hex4(char32_t* unit) {
    if (at_ + 4 > text_.size()) return fail("a \\u escape needs four hex digits");
    *unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (d < 0) return fail("a \\u escape needs four hex digits");
      *unit = *unit << 4 | static_cast<char32_t>(d);
    }
    return true;
  }

  bool string(std::string* out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= text_.size()) return fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') return ++at_, true;
      if (c < 0x20) return fail("a control character in a string");
      if (c != '\\') {
        *out += static_cast<char>(c);
        ++at_;
        continue;
      }
      if (++at_ >= text_.size()) return fail("unterminated string");
      const char e = text_[at_++];
      switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          char32_t unit = 0;
          if (!hex4(&unit)) return false;
          // Characters past U+FFFF come as two escapes, a high and a low surrogate: D83D and DE00
          // give 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
          if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
            // When the second escape is no low surrogate, at_ returns to it, and the check below
            // then refuses the high one as a lone surrogate.
            const std::size_t back = at_;
            at_ += 2;
            char32_t low = 0;
            if (!hex4(&low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF)
              unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            else
              at_ = back;
          }
          if (unit >= 0xD800 && unit <= 0xDFFF) return fail("a lone surrogate, which no document can store");
          append_utf8(*out, unit);
          break;
        }
        default:
          return fail("an invalid escape");
      }
    }
  }

  // Takes the longest JSON number at at_ and converts just those bytes. A leading zero ends the
  // integer part, so 01 is 0 followed by extra data. A fraction or an exponent makes a double: 1e2
  // is 100.0, not an integer.
  bool number(JsonValue* out) {
    const std::size_t start = at_;
    const auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > from;
    };
    take("-");
    if (take("0")) {
    } else if (!digits()) {
      at_ = start;
      return fail("expecting a value");
    }
    bool integral = true;
    const std::size_t before_fraction = at_;
    if (take(".")) {
      if (!digits()) at_ = before_fraction;  // "1." is 1 followed by extra data, as Python reads it
      else integral = false;
    }
    const std::size_t before_exponent = at_;
    if (take("e") || take("E")) {
      if (!take("+")) take("-");
      if (!digits()) at_ = before_exponent;
      else integral = false;
    }
    const std::string literal(text_.substr(start, at_ - start));
    if (integral) {
      // strtoll sets errno on overflow but never clears it, so a stale value would refuse a good
      // number. 9223372036854775807 passes, 9223372036854775808 does not.
      errno = 0;
      const long long v = std::strtoll(literal.c_str(), nullptr, 10);
      if (errno == ERANGE) return fail("the integer " + literal + " needs more than 64 bits, which no document can store");
      out->kind = JsonValue::Kind::integer;
      out->integer = v;
    } else {
      out->kind = JsonValue::Kind::real;
      out->real = std::strtod(literal.c_str(), nullptr);  // past the range: ±inf, as Python's float()
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string why_;
};

// Copies v into doc under key and calls itself for the members of arrays and objects; the parser's
// depth limit bounds this recursion too. The lengths go along, so a NUL inside a string value does
// not cut it short.
void append_json(bson_t* doc, const std::string& key, const JsonValue& v) {
  const char* k = key.c_str();
  const int n = static_cast<int>(key.size());
  switch (v.kind) {
    case JsonValue::Kind::null: bson_append_null(doc, k, n); break;
    case JsonValue::Kind::boolean: bson_append_bool(doc, k, n, v.boolean); break;
    case JsonValue::Kind::integer:
      // As pymongo stores a Python int.
      if (v.integer >= INT32_MIN && v.integer <= INT32_MAX)
        bson_append_int32(doc, k, n, static_cast<std::int32_t>(v.integer));
      else
        bson_append_int64(doc, k, n, v.integer);
      break;
    case JsonValue::Kind::real: bson_append_double(doc, k, n, v.real); break;
    case JsonValue::Kind::string: bson_append_utf8(doc, k, n, v.text.data(), static_cast<int>(v.text.size())); break;
    case JsonValue::Kind::array: {
      // The child is written into doc's own buffer, so doc must take no other field until the
      // matching end call.
      bson_t child;
      bson_append_array_begin(doc, k, n, &child);
      // BSON keeps an array as a document whose names are the decimal indexes "0", "1" and so on,
      // in order.
      for (std::size_t i = 0; i < v.values.size(); ++i) append_json(&child, std::to_string(i), v.values[i]);
      bson_append_array_end(doc, &child);
      break;
    }
    case JsonValue::Kind::object: {
      bson_t child;
      bson_append_document_begin(doc, k, n, &child);
      for (std::size_t i = 0; i < v.keys.size(); ++i) append_json(&child, v.keys[i], v.values[i]);
      bson_append_document_end(doc, &child);
      break;
    }
  }
}

}  // namespace

std::optional<Paragraphs> paragraphs_named(std::string_view name) {
  if (name == "blank-lines") return Paragraphs::blank_lines;
  if (name == "lines") return Paragraphs::lines;
  if (name == "whole") return Paragraphs::whole;
  return std::nullopt;
}

std::optional<Encoding> encoding_named(std::string_view name) {
  const std::string n = lowered(name);
  if (n == "utf-8-sig" || n == "utf8-sig") return Encoding::utf8_sig;
  if (n == "utf-8" || n == "utf8" || n == "u8" || n == "utf") return Encoding::utf8;
  if (n == "latin-1" || n == "latin1" || n == "latin" || n == "l1" || n == "iso-8859-1" || n == "iso8859-1" ||
      n == "8859" || n == "cp819" || n == "iso-ir-100")
    return Encoding::latin1;
  if (n == "ascii" || n == "us-ascii" || n == "646") return Encoding::ascii;
  return std::nullopt;
}

// Works in two passes: the bytes are checked and converted into decoded, then the line ends are
// rewritten into *text. *text changes only on success, *bad_offset only on failure.
bool decode_text(std::string_view bytes, Encoding encoding, std::string* text, std::size_t* bad_offset) {
  std::string decoded;
  decoded.reserve(bytes.size());
  std::size_t at = 0;
  // Under plain utf8 the mark is valid text, U+FEFF. It is no Python white space, so it stays in
  // the text.
  if (encoding == Encoding::utf8_sig && bytes.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  while (at < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[at]);
    if (c < 0x80) {
      decoded += static_cast<char>(c);
      ++at;
    } else if (encoding == Encoding::latin1) {
      append_utf8(decoded, c);
      ++at;
    } else if (const std::size_t n = encoding == Encoding::ascii ? 0 : utf8_length(bytes, at); n > 0) {
      decoded.append(bytes.substr(at, n));
      at += n;
    } else {
      *bad_offset = at;
      return false;
    }
  }
  // Line ends as Python's text files turn them: CRLF and CR become LF.
  text->clear();
  text->reserve(decoded.size());
  // Going byte by byte is enough, as 0x0D never occurs inside a longer UTF-8 sequence: "a\r\nb\rc"
  // becomes "a\nb\nc".
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (decoded[i] != '\r') {
      *text += decoded[i];
      continue;
    }
    *text += '\n';
    if (i + 1 < decoded.size() && decoded[i + 1] == '\n') ++i;
  }
  return true;
}

bool is_python_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return true;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool only_space(std::string_view text) {
  for (std::size_t at = 0, n = 0; at < text.size(); at += n)
    if (!is_python_space(code_point(text, at, &n))) return false;
  return true;
}

std::vector<std::string> split_paragraphs(std::string_view text, Paragraphs mode) {
  // The pieces are views into text or into joined. joined is therefore declared outside the branch
  // that fills it, and must not change once a piece is taken.
  std::vector<std::string_view> pieces;
  std::string joined;  // blank-lines: the text with CRLF made LF
  if (mode == Paragraphs::whole) {
    pieces.push_back(text);
  } else if (mode == Paragraphs::lines) {
    std::size_t start = 0;
    for (std::size_t at = 0, n = 0; at < text.size(); at += n) {
      const char32_t c = code_point(text, at, &n);
      if (!is_line_boundary(c)) continue;
      pieces.push_back(text.substr(start, at - start));
      // n grows to cover the LF, so that CRLF ends one line and the loop steps over both bytes.
      if (c == U'\r' && at + 1 < text.size() && text[at + 1] == '\n') ++n;
      start = at + n;
    }
    pieces.push_back(text.substr(start));
  } else {
    for (std::size_t at = 0; at < text.size(); ++at)
      if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) joined += text[at];
    // Split at "\n[ \t\r\f\v]*\n", leftmost first, as Python's re.split.
    const std::string_view t = joined;
    std::size_t start = 0;
    // In "a\n \nb" the LF at 1 is followed by a blank and the LF at 3, so the piece is "a" and
    // start becomes 4. An LF with a word after it stays in its paragraph, where normalised makes
    // it a blank.
    for (std::size_t at = 0; at < t.size(); ++at) {
      if (t[at] != '\n') continue;
      std::size_t end = at + 1;
      while (end < t.size() && (t[end] == ' ' || t[end] == '\t' || t[end] == '\r' || t[end] == '\f' || t[end] == '\v'))
        ++end;
      if (end < t.size() && t[end] == '\n') {
        pieces.push_back(t.substr(start, at - start));
        start = end + 1;
        // The closing LF is used up, so it cannot also open the next separator.
        at = end;
      }
    }
    pieces.push_back(t.substr(start));
  }
  std::vector<std::string> blocks;
  for (std::string_view piece : pieces)
    if (std::string block = normalised(piece); !block.empty()) blocks.push_back(std::move(block));
  return blocks;
}

db::BsonPtr parse_json_object(std::string_view line, std::string* why) {
  JsonValue top;
  if (!JsonParser(line).document(&top, why)) return nullptr;
  if (top.kind != JsonValue::Kind::object) {
    *why = "not a JSON object";
    return nullptr;
  }
  // Built only after the whole line has parsed, so a refused line leaves no partial document.
  // Fields keep the order in which their names first appeared.
  db::BsonPtr doc(bson_new());
  for (std::size_t i = 0; i < top.keys.size(); ++i) append_json(doc.get(), top.keys[i], top.values[i]);
  return doc;
}

}  // namespace gk::cli
