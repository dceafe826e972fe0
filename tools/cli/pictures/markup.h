#pragma once
// Text for the tool's SVG and HTML output: words come from corpus files and
// may hold any bytes, while XML, JSON and cairo accept only UTF-8.

#include <string>
#include <string_view>

namespace gk::cli {

// text with each byte that is no part of well-formed UTF-8, and each control
// character other than tab and line ends, replaced by U+FFFD.
std::string utf8_repaired(std::string_view text);

// UTF-8-repaired text with &, <, >, " and ' escaped: for XML/HTML text and
// attribute values.
std::string xml_escaped(std::string_view text);

// A JSON string literal, quotes included, in ASCII: '<' and every character
// past ASCII escaped as \uXXXX, so that the literal can stand inside an HTML
// script element.
std::string json_string(std::string_view text);

// Markup (HTML or SVG, without scripts) in ASCII: each character past ASCII
// as a numeric character reference. A browser decodes an all-ASCII page on a
// faster path, which counts for pages of several megabytes.
std::string ascii_markup(std::string_view utf8);

// Script text in ASCII: each character past ASCII as a \uXXXX escape (two for
// characters past U+FFFF), which means the same in strings, regular
// expressions, template literals, identifiers and comments.
std::string ascii_script(std::string_view utf8);

// Writes text as the whole file at path ("-": standard output) through the
// output policy; a Failure naming the file when it cannot be written, and an
// earlier file of that name left as it was.
void write_text_file(const std::string& path, std::string_view text);

}  // namespace gk::cli
