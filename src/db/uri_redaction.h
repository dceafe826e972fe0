#pragma once
// Hiding the secrets a connection URI may carry, so that no message the
// library prints shows one: the password of the user information, and the
// value of every option that holds a credential (tlsCertificateKeyFilePassword,
// the values of authMechanismProperties, any option whose name holds
// "password" or "secret", in any case).

#include <string>
#include <string_view>
#include <vector>

namespace gk::db {

// The secrets of uri as written, and percent-decoded where that differs:
// both forms may turn up in a driver's message. The URI need not be valid,
// so a password is taken as the text between the first ':' after "://" and
// the last '@' (erring on the side of hiding too much).
std::vector<std::string> uri_secrets(std::string_view uri);

// uri with every secret replaced by "***", the rest unchanged.
std::string redact_uri(std::string_view uri);

// text with every occurrence of each secret replaced by "***".
std::string redact(std::string_view text, const std::vector<std::string>& secrets);
// text (a driver's message about uri) with each secret of uri replaced.
inline std::string redact(std::string_view text, std::string_view uri) { return redact(text, uri_secrets(uri)); }

}  // namespace gk::db
