/*
 * Finds the byte ranges of a URI that hold secrets and either lists their text or masks them.
 * password_span() and option_spans() each scan the raw string without validating it, and
 * secret_spans() merges their ranges in order of position. redact_uri() cuts those ranges out of
 * the URI itself, while uri_secrets() feeds redact(), which searches for the same texts in some
 * other message.
 */
#include "db/uri_redaction.h"

#include <algorithm>
#include <cctype>

namespace gk::db {
namespace {

struct Span {
  std::size_t begin, end;  // [begin, end) of uri
};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A part longer than the text never enters the loop and gives false.
bool icontains(std::string_view text, std::string_view part) {
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (iequals(text.substr(i, part.size()), part)) return true;
  return false;
}

bool holds_credential(std::string_view option) {
  return iequals(option, "tlsCertificateKeyFilePassword") || icontains(option, "password") ||
         icontains(option, "secret");
}

void password_span(std::string_view uri, std::vector<Span>& out) {
  const std::size_t scheme = uri.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  // The last '@': a password that is not escaped may hold '@', '/' or '?'.
  const std::size_t at = uri.rfind('@');
  if (at == std::string_view::npos || at < start) return;
  const std::size_t colon = uri.find(':', start);
  // A colon past the '@' belongs to a port, and an empty password leaves nothing to hide.
  if (colon == std::string_view::npos || colon > at || colon + 1 == at) return;
  out.push_back({colon + 1, at});
}

// authMechanismProperties=NAME:value,NAME:value: each value is hidden, the
// names stay readable.
void property_spans(std::string_view uri, std::size_t begin, std::size_t end, std::vector<Span>& out) {
  for (std::size_t p = begin; p < end;) {
    std::size_t comma = uri.find(',', p);
    if (comma == std::string_view::npos || comma > end) comma = end;
    const std::size_t colon = uri.find(':', p);
    // An item without a colon is hidden whole, as it cannot be told whether it is a name or a
    // value.
    const std::size_t value = colon != std::string_view::npos && colon < comma ? colon + 1 : p;
    if (value < comma) out.push_back({value, comma});
    p = comma + 1;
  }
}

void option_spans(std::string_view uri, std::vector<Span>& out) {
  const std::size_t scheme = uri.find("://");
  // The search starts behind the scheme, and a '?' inside an unescaped password counts as the
  // start of the options, so these spans may overlap the password's.
  const std::size_t query = uri.find('?', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (query == std::string_view::npos) return;
  for (std::size_t p = query + 1; p < uri.size();) {
    std::size_t end = uri.find_first_of("&;", p);
    if (end == std::string_view::npos) end = uri.size();
    const std::size_t eq = uri.find('=', p);
    if (eq != std::string_view::npos && eq < end && eq + 1 < end) {
      const std::string_view name = uri.substr(p, eq - p);
      if (iequals(name, "authMechanismProperties"))
        property_spans(uri, eq + 1, end, out);
      else if (holds_credential(name))
        out.push_back({eq + 1, end});
    }
    p = end + 1;
  }
}

std::vector<Span> secret_spans(std::string_view uri) {
  std::vector<Span> spans;
  password_span(uri, spans);
  option_spans(uri, spans);
  // redact_uri() walks the spans from left to right and relies on this order.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  return spans;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%40" becomes 4 * 16 + 0 = 64, '@', while a cut-off
    // "%4" or a "%zz" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> uri_secrets(std::string_view uri) {
  std::vector<std::string> secrets;
  for (const Span& s : secret_spans(uri)) {
    const std::string_view raw = uri.substr(s.begin, s.end - s.begin);
    secrets.emplace_back(raw);
    std::string decoded = percent_decoded(raw);
    // A driver may quote the password in either form, so the decoded one is added only when it
    // differs.
    if (decoded != raw && !decoded.empty()) secrets.push_back(std::move(decoded));
  }
  return secrets;
}

std::string redact_uri(std::string_view uri) {
  std::string out;
  std::size_t pos = 0;
  for (const Span& s : secret_spans(uri)) {
    // A span that begins inside text already replaced is skipped, so pos never moves back and the
    // length below cannot wrap around.
    if (s.begin < pos) continue;
    out.append(uri.substr(pos, s.begin - pos));
    out += "***";
    pos = s.end;
  }
  out.append(uri.substr(pos));
  return out;
}

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const std::string& secret : secrets) {
    // An empty secret would match at every pos without advancing it, and the loop below would not
    // end.
    if (secret.empty()) continue;
    std::string next;
    for (std::size_t pos = 0;;) {
      const std::size_t hit = out.find(secret, pos);
      next.append(out, pos, hit == std::string::npos ? std::string::npos : hit - pos);
      if (hit == std::string::npos) break;
      next += "***";
      // The search goes on behind the hit in the old text, so the inserted stars are not searched
      // again for this secret.
      pos = hit + secret.size();
    }
    out = std::move(next);
  }
  return out;
}

}  // namespace gk::db
