#pragma once
// Hiding the password of a connection URI that failed to parse, so that an
// error message can show the URI without leaking the secret.

#include <string>
#include <string_view>

namespace gk::image {

// The password of uri as written: in "scheme://user:password@hosts...", the
// text between the first ':' after "://" and the last '@' (the URI is not
// valid, so a password may hold unescaped '@', ':' or '/'; cutting at the last
// '@' errs on the side of hiding too much). Empty when there is none.
std::string_view uri_password(std::string_view uri);

// uri with its password (as uri_password finds it) replaced by "***", the
// rest unchanged.
std::string redact_uri(std::string_view uri);

// text with every occurrence of secret replaced by "***" (unchanged when
// secret is empty).
std::string redact(std::string_view text, std::string_view secret);

}  // namespace gk::image
