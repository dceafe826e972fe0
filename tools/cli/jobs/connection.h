#pragma once
// The connection of the database commands: where the URI comes from (a
// file, the environment or the command line, which every user of the
// machine can read in ps), the timeouts the tool adds to it, and the one
// question the tool asks the server itself: does any document match.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/cli.h"

namespace gk::cli {

inline constexpr const char* kUriVariable = "GRAPH_KORVISH_URI";

inline constexpr Option kUriOption{
    "uri", "URI", "connection URI (every user can read it in ps: prefer --uri-file or GRAPH_KORVISH_URI)"};
inline constexpr Option kUriFileOption{"uri-file", "FILE",
                                       "read the connection URI from the first line of FILE"};
inline constexpr Option kTimeoutOption{
    "timeout", "SECONDS",
    "server selection and connect timeout, where the URI sets none (0: the driver's own)",
    false, "30"};
// The raster job's: it also bounds each answer, as the job can only tell a
// server that has stopped answering by a bounded wait.
inline constexpr Option kAnswerTimeoutOption{
    "timeout", "SECONDS",
    "server selection, connect and answer (socket) timeout, where the URI sets none (0: the driver's own)",
    false, "30"};

// Help texts of the database commands (macros, to be joined to each
// command's own text): where the URI comes from, then what --timeout bounds.
#define GK_CLI_URI_HELP                                                               \
  "The connection URI comes from --uri-file FILE (its first line), else from\n"       \
  "--uri, else from the environment variable GRAPH_KORVISH_URI. A password on\n"      \
  "the command line is readable by every user of the machine (ps), so --uri\n"        \
  "warns when it holds one; no message shows a password.\n"

// Most commands: --timeout bounds finding and reaching the server.
#define GK_CLI_CONNECTION_HELP                                                        \
  GK_CLI_URI_HELP                                                                     \
  "--timeout sets serverSelectionTimeoutMS and connectTimeoutMS to SECONDS * 1000\n" \
  "where the URI sets none: a server that cannot be found or reached fails the job\n" \
  "after that long. A query the server is slow to answer (a large sort, say) is\n"   \
  "waited for; bound it with socketTimeoutMS in the URI."

// The same for the raster job, whose --timeout also bounds every answer.
#define GK_CLI_ANSWER_TIMEOUT_HELP                                                    \
  GK_CLI_URI_HELP                                                                     \
  "--timeout sets serverSelectionTimeoutMS, connectTimeoutMS and socketTimeoutMS\n"   \
  "to SECONDS * 1000 where the URI sets none: a server that stops answering stops\n" \
  "the job after that long, and the documents not done are counted."

// The same for the load, whose --timeout also bounds every write.
#define GK_CLI_LOAD_TIMEOUT_HELP                                                      \
  GK_CLI_URI_HELP                                                                     \
  "--timeout sets serverSelectionTimeoutMS, connectTimeoutMS and socketTimeoutMS\n"   \
  "to SECONDS * 1000 where the URI sets none: a server that stops answering a\n"     \
  "write stops the load after that long, and its line says what was loaded."

// Whether --timeout also bounds the wait for each answer of the server.
enum class AnswerBound { none, timeout };

// The URI of a command that declares kUriOption, kUriFileOption and
// kTimeoutOption, with the timeouts added. A UsageError when none or two of
// the sources are given; a Failure when the file cannot be read or holds no
// URI. Warnings (a password on the command line, a URI file that others can
// read) go to standard error.
// With AnswerBound::timeout, socketTimeoutMS too; *answers_bounded_by_tool
// (when given) tells whether the tool set that one.
std::string connection_uri(const Args& args, AnswerBound answers = AnswerBound::none,
                           bool* answers_bounded_by_tool = nullptr);

// uri with serverSelectionTimeoutMS and connectTimeoutMS (and, with
// AnswerBound::timeout, socketTimeoutMS) set to milliseconds where it sets
// none; unchanged when it cannot be parsed (the job reports that in its own
// words) or milliseconds is 0.
std::string with_timeouts(std::string_view uri, std::int64_t milliseconds,
                          AnswerBound answers = AnswerBound::none);

// A job's failure line that comes from a wait running out, with the option
// that bounds the wait named: the driver's own words name none, and the
// raster job names socketTimeoutMS, which the user set only as --timeout
// when answers_bounded_by_tool.
std::string with_timeout_hint(std::string line, bool answers_bounded_by_tool = false);

// How many documents of db.collection match filter (extended JSON), at most
// limit (0: no limit); nullopt when the server cannot tell (its reason in *why).
std::optional<std::int64_t> matching_documents(const std::string& uri, const std::string& db,
                                               const std::string& collection,
                                               const std::string& filter_json, std::int64_t limit,
                                               std::string* why);

}  // namespace gk::cli
