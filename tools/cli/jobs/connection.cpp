/*
 * Finds the MongoDB URI a command is to use, adds timeouts to it, and counts matching documents
 * over such a connection. connection_uri picks one source, a file, the option or the environment,
 * and passes the text through with_timeouts, which respects options the URI already has. It can
 * also report whether the answer timeout came from the tool, which with_timeout_hint needs to name
 * the right setting in an error line. Texts taken from driver errors are redacted before they are
 * returned.
 */
#include "jobs/connection.h"

#include <mongoc/mongoc.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "common/unique_fd.h"
#include "db/collection.h"
#include "db/driver_log.h"
#include "db/uri_redaction.h"

namespace gk::cli {

namespace {

// As the driver's documentation spells them; the driver ignores the case.
constexpr const char* kTimeouts[] = {"serverSelectionTimeoutMS", "connectTimeoutMS", "socketTimeoutMS"};
// Singled out because this one also bounds the wait for a reply to a running operation, so
// with_timeouts adds it only for AnswerBound::timeout.
constexpr const char* kAnswerTimeout = "socketTimeoutMS";

// Strips blanks, tabs and line ends from both ends, which also removes the carriage return of a
// file with CRLF lines. A text of blanks alone becomes empty.
std::string trimmed(std::string text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

std::string uri_from_file(std::string_view command, const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Failure(system_error_text(path));
  struct stat st {};
  // Asks the open descriptor, not the path again, so type and mode belong to the very file that is
  // read.
  if (::fstat(fd.get(), &st) != 0) throw Failure(system_error_text(path));
  // Opening a directory for reading succeeds, so it has to be turned away here to get a clear
  // message.
  if (S_ISDIR(st.st_mode)) throw Failure(system_error_text(path, EISDIR));
  std::string line;
  char c;
  // The first line; a URI is short, so a file that goes on is no URI file.
  for (ssize_t n; (n = ::read(fd.get(), &c, 1)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(system_error_text(path));
    if (c == '\n') break;
    // A line of exactly 65536 bytes is still accepted; one more byte before the line feed is
    // refused.
    if (line.size() == 65536) throw Failure(path + ": the first line is too long for a URI");
    line += c;
  }
  std::string uri = trimmed(line);
  if (uri.empty()) throw Failure(path + ": holds no URI on its first line");
  // The mask 0044 tests the read bits of group and others: mode 0640 warns, 0600 does not. Pipes
  // are passed over, and so is a URI without a secret.
  if (S_ISREG(st.st_mode) && (st.st_mode & 0044) && !db::uri_secrets(uri).empty())
    tell(command, "warning: " + path + " holds a password and other users may read it (chmod 600 " +
                      path + ")");
  return uri;
}

}  // namespace

std::string connection_uri(const Args& args, AnswerBound answers, bool* answers_bounded_by_tool) {
  const std::string_view command = args.command().name;
  const bool file = args.has("uri-file"), direct = args.has("uri");
  if (file && direct) throw UsageError("give --uri or --uri-file, not both");
  std::string uri;
  if (file) {
    uri = uri_from_file(command, std::string(args.text("uri-file")));
  } else if (direct) {
    uri = args.text("uri");
    if (!db::uri_secrets(uri).empty())
      tell(command,
           "warning: --uri shows its password to every user of this machine (ps); give the URI "
           "with --uri-file FILE or GRAPH_KORVISH_URI instead");
  } else if (const char* env = std::getenv(kUriVariable); env && *env) {
    uri = trimmed(env);
  } else {
    throw UsageError("missing --uri-file FILE, --uri URI or " + std::string(kUriVariable));
  }
  // The upper limit keeps the milliseconds within 32 bits: 2147483 seconds make 2147483000, just
  // under INT32_MAX.
  const std::int64_t seconds = args.integer("timeout", 0, INT32_MAX / 1000);
  std::string bounded = with_timeouts(uri, seconds * 1000, answers);
  if (answers_bounded_by_tool) {
    // Parses the URI as the user gave it; in bounded, the option could be the tool's own and would
    // prove nothing.
    db::UriPtr given(mongoc_uri_new_with_error(uri.c_str(), nullptr));
    *answers_bounded_by_tool = answers == AnswerBound::timeout && seconds > 0 && given &&
                               !mongoc_uri_has_option(given.get(), kAnswerTimeout);
  }
  return bounded;
}

std::string with_timeout_hint(std::string line, bool answers_bounded_by_tool) {
  // The driver's words for a wait that ran out: server selection, connect,
  // a read or write of the socket; the raster job names its URI option.
  std::string lower = line;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes outside ASCII can have.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::string_view kOption = "(socketTimeoutMS)";
  // Handled before the general test, since the option's name itself contains "timeout" and would
  // draw the longer hint too. When the limit came from the user's URI, the line already names the
  // right option.
  if (const std::size_t at = line.find(kOption); at != std::string::npos)
    return answers_bounded_by_tool ? line.replace(at, kOption.size(), "(--timeout)") : line;
  if (lower.find("timeout") == std::string::npos && lower.find("timed out") == std::string::npos)
    return line;
  return line + " (the wait is bounded by --timeout, or by the URI's own timeout options)";
}

// Returns the text unchanged when the time is 0 or less, when the URI cannot be parsed, or when it
// already sets every timeout in question.
std::string with_timeouts(std::string_view uri_text, std::int64_t milliseconds, AnswerBound answers) {
  std::string text(uri_text);
  if (milliseconds <= 0) return text;
  db::UriPtr uri(mongoc_uri_new_with_error(text.c_str(), nullptr));
  if (!uri) return text;
  std::string added;
  for (const char* key : kTimeouts)
    if ((answers == AnswerBound::timeout || std::string_view(key) != kAnswerTimeout) &&
        !mongoc_uri_has_option(uri.get(), key))
      added += (added.empty() ? "" : "&") + std::string(key) + "=" + std::to_string(milliseconds);
  if (added.empty()) return text;

  // The options follow the first '?'; without one they start after the
  // slash that ends the host list, which may have to be added.
  const std::size_t hosts = text.find("://") + 3;
  std::string out = text;
  if (out.find('?', hosts) != std::string::npos) {
    // After "?a=1" an '&' is needed; after a bare '?' or a trailing '&' it would be one too many.
    if (out.back() != '?' && out.back() != '&') out += '&';
    out += added;
  } else {
    const std::size_t at = out.rfind('@');
    // The search for the slash starts behind the user part, at the host list. A URI that ends in
    // host h thus goes on as h/?connectTimeoutMS=5000 and so forth.
    const std::size_t after_user = at == std::string::npos || at < hosts ? hosts : at + 1;
    if (out.find('/', after_user) == std::string::npos) out += '/';
    out += "?" + added;
  }
  // Parses the edited text once more, so that an edit the driver rejects falls back to the user's
  // own URI.
  db::UriPtr check(mongoc_uri_new_with_error(out.c_str(), nullptr));
  return check ? out : text;
}

// Counts on the server; a limit above 0 caps the result, so 10 matches with a limit of 3 give 3.
// On failure it writes the reason to why, which must not be null.
std::optional<std::int64_t> matching_documents(const std::string& uri_text, const std::string& db,
                                               const std::string& collection,
                                               const std::string& filter_json, std::int64_t limit,
                                               std::string* why) {
  mongoc_init();
  db::DriverLogFilter driver_log;  // outlives the client, whose end FerretDB answers with a warning
  bson_error_t error{};
  db::UriPtr uri(mongoc_uri_new_with_error(uri_text.c_str(), &error));
  db::ClientPtr client(uri ? mongoc_client_new_from_uri_with_error(uri.get(), &error) : nullptr);
  // Covers both a URI that does not parse and a client that cannot be made: error holds the
  // message of whichever step failed.
  if (!client) {
    *why = db::redact(error.message, uri_text);
    return std::nullopt;
  }
  db::CollectionPtr coll(mongoc_client_get_collection(client.get(), db.c_str(), collection.c_str()));
  db::BsonPtr filter(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(filter_json.data()),
                                        static_cast<ssize_t>(filter_json.size()), &error));
  db::BsonPtr opts(limit > 0 ? BCON_NEW("limit", BCON_INT64(limit)) : bson_new());
  // A filter that is not valid JSON gives a null pointer and so -1, which takes the same path as a
  // failed count, with the parser's message in error.
  std::int64_t n = filter ? mongoc_collection_count_documents(coll.get(), filter.get(), opts.get(),
                                                              nullptr, nullptr, &error)
                          : -1;
  if (n < 0) {
    *why = db::redact(error.message, uri_text);
    return std::nullopt;
  }
  return n;
}

}  // namespace gk::cli
