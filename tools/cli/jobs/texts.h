#pragma once
// Texts as `load` stores them, by the rules of the Python package's
// load_texts, so that both give the same documents from the same files:
// the file's bytes decoded (its line ends made "\n"), its paragraphs, and
// each paragraph's white space made one blank. White space is what Python's
// str.split() sees, Unicode spaces and line separators included: the jobs
// split at blanks only, so any other space would join two words.

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/collection.h"

namespace gk::cli {

enum class Paragraphs {
  blank_lines,  // a paragraph ends at a line that is empty or holds only blanks and tabs
  lines,        // a paragraph a line (the line ends of Python's str.splitlines())
  whole,        // the text one block
};
// "blank-lines", "lines", "whole"; nullopt for any other name.
std::optional<Paragraphs> paragraphs_named(std::string_view name);

// The encodings the tool decodes, named as Python names them (utf-8-sig,
// utf-8, latin-1, ascii and their aliases); nullopt for any other.
enum class Encoding { utf8_sig, utf8, latin1, ascii };
std::optional<Encoding> encoding_named(std::string_view name);

// bytes decoded into UTF-8 text with CRLF and CR made LF, as Python reads a
// text file (utf-8-sig drops one byte-order mark at the start). False when
// they are not text of that encoding; *bad_offset is then the file offset of
// the first byte that is not.
bool decode_text(std::string_view bytes, Encoding encoding, std::string* text, std::size_t* bad_offset);

// True for the code points Python's str.isspace() is true for.
bool is_python_space(char32_t c);

// The blocks of a text (UTF-8), each with its white space made one blank;
// blocks without a word are left out.
std::vector<std::string> split_paragraphs(std::string_view text, Paragraphs mode);

// True when text (UTF-8) holds no character but white space.
bool only_space(std::string_view text);

// One line of a JSON lines file as Python's json.loads reads it, turned into
// the fields pymongo would store: an object, its numbers as 32-bit integers
// where they fit, else 64-bit ones, else doubles; a later member of the same
// name replaces the earlier one in its place. nullptr with *why when the line
// is no JSON object or holds what cannot be stored (an integer past 64 bits,
// a lone surrogate, a NUL in a name).
db::BsonPtr parse_json_object(std::string_view line, std::string* why);

}  // namespace gk::cli
