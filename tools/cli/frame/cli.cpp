/*
 * Turns a command line into one call of a command and its outcome into an exit status. run_tool
 * answers help and version requests itself, then has parse_args build an Args from the command's
 * option table and passes that to the command's run function. Errors travel as exceptions up to
 * run_tool, which prints one line through tell and picks the status. The command descriptions must
 * outlive the Args made from them, since an Args keeps a pointer to its Command.
 */
#include "frame/cli.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <new>
#include <optional>

#include "frame/interrupt.h"
#include "frame/tool_output.h"

namespace gk::cli {

namespace {

// The result points into the caller's table, and is null when no name matches exactly; shortened
// names are not accepted.
const Option* find_option(std::span<const Option> options, std::string_view name) {
  for (const auto& o : options)
    if (o.name == name) return &o;
  return nullptr;
}

std::string dashed(std::string_view name) { return "--" + std::string(name); }

// "-5" is an operand, "-x" a mistyped option.
bool looks_like_short_option(std::string_view a) {
  // A lone "-" is too short to match and so stays an operand, as "-5" does.
  return a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9');
}

// Kept apart from the command tables because wants_help deals with it before parsing; it is an
// Option so that the help printer can treat it like the others.
constexpr Option kHelpOption{"help", "", "show this help and exit"};

// The form used in help and in messages: "--files N" for an option with a value, "--keep" for a
// flag.
std::string option_label(const Option& o) {
  std::string label = dashed(o.name);
  if (!o.value.empty()) label += " " + std::string(o.value);
  return label;
}

}  // namespace

const Option& Args::option(std::string_view name) const {
  const Option* o = find_option(command_->options, name);
  // Asking for an option the command does not declare is a fault of the tool.
  if (!o) throw std::logic_error("undeclared option --" + std::string(name));
  return *o;
}

// The call is made for its check alone: a misspelt name throws instead of reading as "not given".
// Flags are stored elsewhere, so ask for them with flag().
bool Args::has(std::string_view name) const {
  option(name);
  return values_.find(name) != values_.end();
}

// The view points into the string held by this Args and must not outlive it. An option given as
// "--out=" is present with an empty value, so it does not throw.
std::string_view Args::text(std::string_view name) const {
  const Option& o = option(name);
  auto it = values_.find(name);
  if (it == values_.end()) throw UsageError("missing " + option_label(o));
  return it->second;
}

std::int64_t Args::integer(std::string_view name, std::int64_t min, std::int64_t max) const {
  std::string_view s = text(name);
  std::int64_t v = 0;
  // from_chars skips no spaces and takes no leading "+". Comparing end with the end of the text
  // refuses "12x", where parsing stops after 12; an empty text or a number too big for 64 bits
  // sets ec.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < min || v > max)
    throw UsageError(dashed(name) + " expects an integer from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", got '" + std::string(s) + "'");
  return v;
}

// Looks through all arguments before any is parsed, so "--bogus --help" shows the help rather than
// an error. After "--" the word is an operand and no longer counts.
bool wants_help(std::span<const char* const> argv) {
  for (std::string_view a : argv) {
    if (a == "--") return false;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

namespace {

// One "--name" or "--name=value" at argv[i], and its value; i moves past
// what it took.
struct TakenOption {
  std::string name;
  std::optional<std::string> value;  // none for a flag
};

TakenOption take_option(const Command& command, std::span<const char* const> argv, std::size_t& i) {
  std::string_view name = std::string_view(argv[i]).substr(2);
  std::optional<std::string_view> inline_value;
  // Splits at the first "=" only: "--out=a=b" gives the name out and the value "a=b".
  if (auto eq = name.find('='); eq != std::string_view::npos) {
    inline_value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  const Option* o = find_option(command.options, name);
  if (!o) throw UsageError("unknown option " + dashed(name));
  // An empty placeholder is what marks a flag. Even "--quiet=" is refused, since inline_value is
  // then set, though empty.
  if (o->value.empty()) {
    if (inline_value) throw UsageError(dashed(name) + " takes no value");
    return {std::string(name), std::nullopt};
  }
  if (inline_value) return {std::string(name), std::string(*inline_value)};
  // A following option is never taken as the value: it means the value was
  // left out.
  if (i + 1 == argv.size() || std::string_view(argv[i + 1]).starts_with("--"))
    throw UsageError(dashed(name) + " needs a value (" + std::string(o->value) + ")");
  // Moves the caller's index onto the value, so that the loop in parse_args does not see it again
  // as an operand. "--files -5" takes "-5" here; a value that starts with "--" has to be written
  // as "--name=--value".
  return {std::string(name), std::string(argv[++i])};
}

// Defaults for the options not given, and the required ones checked.
void complete_options(const Command& command, std::map<std::string, std::string, std::less<>>& values) {
  for (const auto& o : command.options) {
    // Flags are passed over, so required has no effect on them. A fallback is tried before
    // required is looked at, so an option with both is never reported missing.
    if (o.value.empty() || values.count(o.name)) continue;
    if (!o.fallback.empty())
      values.emplace(o.name, o.fallback);
    else if (o.required)
      throw UsageError("missing " + option_label(o));
  }
}

void check_operands(const Command& command, const std::vector<std::string>& operands) {
  const int n = static_cast<int>(operands.size());
  if (n < command.min_operands) throw UsageError("missing " + std::string(command.operands));
  // The first operand too many sits at index max_operands: with a maximum of 1 and the operands a
  // b c, the message names b.
  if (command.max_operands >= 0 && n > command.max_operands)
    throw UsageError("unexpected operand '" + operands[command.max_operands] + "'");
}

}  // namespace

// Options and operands may be mixed in any order until "--". The Args returned has passed the
// checks on names, duplicates, required values and operand count; number ranges are checked later,
// when the command calls integer().
Args parse_args(const Command& command, std::span<const char* const> argv) {
  Args args(command);
  bool options_done = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string_view a = argv[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a.starts_with("--")) {
      TakenOption taken = take_option(command, argv, i);
      // emplace leaves an existing entry alone and reports false, which is how a repeated option
      // is noticed. The name is copied, not moved, because the message below still needs it.
      const bool fresh = taken.value ? args.values_.emplace(taken.name, std::move(*taken.value)).second
                                     : args.flags_.emplace(taken.name).second;
      if (!fresh) throw UsageError(dashed(taken.name) + " given twice");
    } else if (!options_done && looks_like_short_option(a)) {
      throw UsageError("unknown option " + std::string(a));
    } else {
      args.operands_.emplace_back(a);
    }
  }
  // Must follow the loop: a fallback stored earlier would make the user's own value look like a
  // second one.
  complete_options(command, args.values_);
  check_operands(command, args.operands_);
  return args;
}

void print_command_help(std::FILE* out, const Command& command) {
  std::string text = "Usage: " + std::string(kToolName) + " " + std::string(command.name) + " [OPTIONS]";
  if (!command.operands.empty()) text += " " + std::string(command.operands);
  text += "\n\n" + std::string(command.summary) + ".\n\nOptions:\n";
  // Starting from the help option's label and taking the maximum keeps width - label.size() below
  // from wrapping around. With "--scripts DIR" (13) as the widest, "--files N" (9) gets 13 - 9 + 2
  // = 6 spaces.
  std::size_t width = option_label(kHelpOption).size();
  for (const auto& o : command.options) width = std::max(width, option_label(o).size());
  auto line = [&](const Option& o) {
    std::string label = option_label(o);
    text += "  " + label + std::string(width - label.size() + 2, ' ') + std::string(o.help);
    if (o.required) text += " (required)";
    if (!o.fallback.empty()) text += " (default " + std::string(o.fallback) + ")";
    text += "\n";
  };
  for (const auto& o : command.options) line(o);
  line(kHelpOption);
  // details_now, when set, replaces details, and is called only when the help is really shown.
  const std::string details = command.details_now ? command.details_now() : std::string(command.details);
  if (!details.empty()) text += "\n" + details + "\n";
  std::fputs(text.c_str(), out);
}

void print_tool_help(std::FILE* out, std::span<const Command> commands) {
  std::string text = "Usage: " + std::string(kToolName) +
                     " COMMAND [OPTIONS]\n\n"
                     "Runs the jobs of libgraph_korvish and the host-side steps around them.\n\n"
                     "Commands:\n";
  std::size_t width = 0;
  for (const auto& c : commands) width = std::max(width, c.name.size());
  for (const auto& c : commands)
    text += "  " + std::string(c.name) + std::string(width - c.name.size() + 2, ' ') +
            std::string(c.summary) + "\n";
  text += "\nRun '" + std::string(kToolName) + " COMMAND --help' for the options of a command.\n";
  std::fputs(text.c_str(), out);
}

void tell(std::string_view command, std::string_view message) {
  std::string line(kToolName);
  if (!command.empty()) line += " " + std::string(command);
  line += ": " + std::string(message) + "\n";
  std::fflush(stdout);  // what was printed before comes first
  std::fputs(line.c_str(), stderr);
}

int run_tool(std::span<const Command> commands, int argc, const char* const* argv) {
  // Drops the program's name; an argc of 0 gives an empty span instead of a size that wraps
  // around.
  std::span<const char* const> all(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  auto usage = [](std::string_view command, const std::string& message) {
    tell(command, message + " (see --help)");
    return 2;
  };
  // A reader that has gone gets no more bytes; the tool ends through its
  // clean-up instead of by the signal.
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file size limit (ulimit -f) fails with EFBIG, as on a
  // full disk, and is reported with the file it was for; the signal would
  // end the tool with no word and a whole-file output half written.
  std::signal(SIGXFSZ, SIG_IGN);
  // Help and version text: a lost line is a failure too.
  auto printed = [](std::string_view command) {
    try {
      check_standard_output();
      return 0;
    } catch (const StandardOutputClosed&) {
      return kClosedPipeStatus;
    } catch (const Failure& e) {
      tell(command, e.what());
      return 1;
    }
  };
  if (all.empty()) return usage("", "missing command");
  std::string_view first = all[0];
  if (first == "--help" || first == "-h") {
    print_tool_help(stdout, commands);
    return printed("");
  }
  if (first == "--version") {
    std::printf("%s %s\n", std::string(kToolName).c_str(), GK_VERSION);
    return printed("");
  }
  auto it = std::find_if(commands.begin(), commands.end(),
                         [&](const Command& c) { return c.name == first; });
  if (it == commands.end()) {
    std::string what = first.starts_with("-") ? "unknown option '" : "unknown command '";
    return usage("", what + std::string(first) + "'");
  }
  const Command& command = *it;
  auto rest = all.subspan(1);
  // Comes before parse_args, so help can be had without the required options and operands.
  if (wants_help(rest)) {
    print_command_help(stdout, command);
    return printed(command.name);
  }
  // Made before the command runs, because threads started later inherit the blocked signals and
  // leave them to the watcher. Standing outside the try block, it also stays alive while the
  // handlers below report an error.
  InterruptWatch interrupts(command.name);
  try {
    Args args = parse_args(command, rest);
    int status = command.run(args);
    // Lines printed by the command or the library: lost ones are a failure.
    check_standard_output();
    // The command's status counts only once the check above has passed; a failure there goes to
    // the handlers instead.
    return status;
  } catch (const UsageError& e) {
    return usage(command.name, e.what());
  } catch (const StandardOutputClosed&) {
    // Ends without a message, unlike the other handlers.
    return kClosedPipeStatus;
  } catch (const Failure& e) {
    tell(command.name, e.what());
  } catch (const std::bad_alloc&) {
    tell(command.name, "out of memory");
  } catch (const std::exception& e) {
    tell(command.name, e.what());
  }
  // Reached by the three handlers that have already told their error.
  return 1;
}

}  // namespace gk::cli
