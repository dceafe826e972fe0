#include "image/uri_redaction.h"

namespace gk::image {

std::string_view uri_password(std::string_view uri) {
  std::size_t scheme = uri.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t at = uri.rfind('@');
  if (at == std::string_view::npos || at < start) return {};
  std::size_t colon = uri.find(':', start);
  if (colon == std::string_view::npos || colon > at) return {};
  return uri.substr(colon + 1, at - colon - 1);
}

std::string redact_uri(std::string_view uri) {
  std::string_view password = uri_password(uri);
  if (password.empty()) return std::string(uri);
  auto start = static_cast<std::size_t>(password.data() - uri.data());
  std::string out(uri.substr(0, start));
  out += "***";
  out += uri.substr(start + password.size());
  return out;
}

std::string redact(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0;;) {
    std::size_t hit = text.find(secret, pos);
    out.append(text.substr(pos, hit - pos));
    if (hit == std::string_view::npos) return out;
    out += "***";
    pos = hit + secret.size();
  }
}

}  // namespace gk::image
