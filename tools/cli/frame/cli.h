#pragma once
// The command-line tool's frame: subcommands described by a small table, one
// option parser and one help printer for all of them.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gk::cli {

inline constexpr std::string_view kToolName = "graph-korvish";

// A missing or malformed option or operand: one line on standard error, exit 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Anything else that stops a command (a file that cannot be read, a word not
// found): one line on standard error, exit 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Option {
  std::string_view name;          // without the leading "--"
  std::string_view value;         // placeholder shown in the help; empty for a flag
  std::string_view help;
  bool required = false;
  std::string_view fallback = {};  // value when the option is not given
};

// Option tables joined in order, for commands that share runs of options:
// joined(kShared, {{"own", ...}, ...}).
template <std::size_t... N>
constexpr std::array<Option, (N + ...)> joined(const Option (&... tables)[N]) {
  std::array<Option, (N + ...)> all{};
  auto at = all.begin();
  ((at = std::copy(tables, tables + N, at)), ...);
  return all;
}

// Every command that shows progress takes this flag.
inline constexpr Option kQuietOption{"quiet", "", "no progress display on standard error"};

class Args;

struct Command {
  std::string_view name;
  std::string_view summary;   // one line, for the tool's help
  std::string_view operands;  // shown in the usage line, e.g. "WORD" or "[FILE...]"
  int min_operands = 0;
  int max_operands = 0;       // -1: any number
  std::span<const Option> options;
  std::string_view details;   // further help text, may be empty
  int (*run)(const Args&);
  // Further help text that depends on the loaded library (its base folder),
  // made when shown, instead of details; may be null.
  std::string (*details_now)() = nullptr;
};

class Args {
 public:
  explicit Args(const Command& command) : command_(&command) {}

  const Command& command() const { return *command_; }
  // Given on the command line or through a fallback.
  bool has(std::string_view name) const;
  std::string_view text(std::string_view name) const;
  // The value as an integer within [min, max]; a UsageError otherwise.
  std::int64_t integer(std::string_view name, std::int64_t min, std::int64_t max) const;
  std::int32_t int32(std::string_view name, std::int32_t min, std::int32_t max) const {
    return static_cast<std::int32_t>(integer(name, min, max));
  }
  bool flag(std::string_view name) const { return flags_.find(name) != flags_.end(); }
  const std::vector<std::string>& operands() const { return operands_; }

 private:
  friend Args parse_args(const Command&, std::span<const char* const>);
  const Option& option(std::string_view name) const;

  const Command* command_;
  std::map<std::string, std::string, std::less<>> values_;
  std::set<std::string, std::less<>> flags_;
  std::vector<std::string> operands_;
};

// Parses the arguments after the command name. "--name value", "--name=value"
// and flags; "--" ends the options. Throws UsageError. "--help" is handled by
// the caller before this (see wants_help).
Args parse_args(const Command& command, std::span<const char* const> argv);
bool wants_help(std::span<const char* const> argv);

void print_command_help(std::FILE* out, const Command& command);
void print_tool_help(std::FILE* out, std::span<const Command> commands);

// One line on standard error: "graph-korvish COMMAND: message".
void tell(std::string_view command, std::string_view message);

// The whole tool: picks the command, parses, runs; returns the exit status.
int run_tool(std::span<const Command> commands, int argc, const char* const* argv);

}  // namespace gk::cli
