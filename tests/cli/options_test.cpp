/*
 * Checks how a command line becomes options and operands, how help is printed, and which exit
 * status each outcome gives. Most tests use one sample command, kCommand, through the helper
 * parse. Parsing checks the shape of the arguments at once, but a number is checked only when the
 * test asks for it with a range. The last test goes through the whole tool entry point, where a
 * usage error ends in status 2 and a failure in status 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/cli.h"

namespace {

using gk::cli::Args;
using gk::cli::Command;
using gk::cli::Option;

// Only "graph" is required. "words" spells out false to reach the fallback after it, which is text
// and is converted like a typed value.
constexpr Option kOptions[] = {
    {"graph", "FILE", "graph file", true},
    {"top", "N", "rows to print"},
    {"words", "K", "words to draw", false, "50"},
    gk::cli::kQuietOption,
};

int run_nothing(const Args&) { return 0; }

// The two 1s are the least and the most operands: none gives "missing WORD", a second one
// "unexpected operand".
constexpr Command kCommand{"show", "Show a word", "WORD", 1, 1, kOptions, "", run_nothing};

// The arguments start after the command name, unlike those for run_tool below, which begin with
// the program name.
Args parse(std::vector<const char*> argv) { return gk::cli::parse_args(kCommand, argv); }

TEST(ParseArgs, TakesOptionsInEitherFormAndFillsFallbacks) {
  Args a = parse({"river", "--graph", "g.txt", "--quiet"});
  EXPECT_EQ(a.text("graph"), "g.txt");
  EXPECT_EQ(a.int32("words", 1, 100), 50);
  EXPECT_FALSE(a.has("top"));
  EXPECT_TRUE(a.flag("quiet"));
  EXPECT_EQ(a.operands(), std::vector<std::string>{"river"});

  // The value is split off at the first "=", so "a=b.txt" survives whole. After "--" even
  // "--river" is an operand.
  Args b = parse({"--graph=a=b.txt", "--words=7", "--top", "-3", "--", "--river"});
  EXPECT_EQ(b.text("graph"), "a=b.txt");
  EXPECT_EQ(b.int32("words", 1, 100), 7);
  EXPECT_EQ(b.integer("top", -10, 10), -3);  // a negative number is a value, not an option
  EXPECT_FALSE(b.flag("quiet"));
  EXPECT_EQ(b.operands(), std::vector<std::string>{"--river"});
}

struct BadCase {
  std::vector<const char*> argv;
  std::string message;
};

TEST(ParseArgs, RejectsMissingAndMalformedArguments) {
  // In the fifth case "--top" is not swallowed as the file name, although "-3" above was taken as
  // a value.
  const std::vector<BadCase> cases = {
      {{"river"}, "missing --graph FILE"},
      {{"--graph", "g"}, "missing WORD"},
      {{"river", "lake", "--graph", "g"}, "unexpected operand 'lake'"},
      {{"river", "--graph"}, "--graph needs a value (FILE)"},
      {{"river", "--graph", "--top", "3"}, "--graph needs a value (FILE)"},
      {{"river", "--graph", "g", "--graph", "h"}, "--graph given twice"},
      {{"river", "--graph", "g", "--quiet", "--quiet"}, "--quiet given twice"},
      {{"river", "--graph", "g", "--quiet=yes"}, "--quiet takes no value"},
      {{"river", "--graph", "g", "--bogus"}, "unknown option --bogus"},
      {{"river", "--graph", "g", "-q"}, "unknown option -q"},
  };
  for (const auto& c : cases) {
    try {
      parse(c.argv);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const gk::cli::UsageError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(ParseArgs, IntegersMustBeWholeAndInRange) {
  // 0 and 101 lie just outside the range, and the 20-digit number does not fit in 64 bits. An
  // empty value gets through parsing and is refused here.
  for (const char* value : {"abc", "12x", "", "0", "101", "99999999999999999999", "+5", "1.5"}) {
    Args a = parse({"river", "--graph", "g", "--words", value});
    try {
      a.int32("words", 1, 100);
      ADD_FAILURE() << "accepted " << value;
    } catch (const gk::cli::UsageError& e) {
      EXPECT_EQ(e.what(), "--words expects an integer from 1 to 100, got '" + std::string(value) + "'");
    }
  }
  EXPECT_EQ(parse({"river", "--graph", "g", "--words", "100"}).int32("words", 1, 100), 100);
}

TEST(ParseArgs, HelpIsAskedForAnywhereBeforeTheEndOfOptions) {
  using V = std::vector<const char*>;
  // The required --graph is missing here, so help must be looked for without a full parse.
  EXPECT_TRUE(gk::cli::wants_help(V{"river", "--help"}));
  EXPECT_TRUE(gk::cli::wants_help(V{"-h"}));
  EXPECT_FALSE(gk::cli::wants_help(V{"--", "--help"}));
  EXPECT_FALSE(gk::cli::wants_help(V{"river", "--graph", "g"}));
}

TEST(CommandHelp, ListsEveryOptionWithItsValueRequiredAndDefault) {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  gk::cli::print_command_help(out, kCommand);
  // The buffer and its size are valid only after the stream is flushed or closed. The caller owns
  // the buffer and frees it once copied.
  std::fclose(out);
  std::string help(text, size);
  std::free(text);
  EXPECT_EQ(help.rfind("Usage: graph-korvish show [OPTIONS] WORD\n", 0), 0u) << help;
  // "--graph FILE" is the longest entry, 12 characters, so descriptions start two blanks after it
  // and shorter entries are padded to match.
  EXPECT_NE(help.find("  --graph FILE  graph file (required)\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  --words K     words to draw (default 50)\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  --quiet       "), std::string::npos) << help;
  EXPECT_NE(help.find("  --help        "), std::string::npos) << help;
}

// 3 differs from the tool's own statuses 1 and 2, so it can only have come from here.
int run_failing_job(const Args&) { return 3; }
int run_throwing(const Args& a) {
  if (a.operands().front() == "usage") throw gk::cli::UsageError("bad combination");
  throw gk::cli::Failure("cannot read");
}

TEST(RunTool, ExitStatusTellsUsageErrorsFailuresAndJobResults) {
  constexpr Command commands[] = {
      {"job", "A job", "", 0, 0, {}, "", run_failing_job},
      {"throw", "Throws", "WHAT", 1, 1, {}, "", run_throwing},
  };
  auto run = [&](std::vector<const char*> argv) {
    argv.insert(argv.begin(), "graph-korvish");
    return gk::cli::run_tool(commands, static_cast<int>(argv.size()), argv.data());
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run({"job"}), 3);  // the run function's status passes through
  EXPECT_EQ(run({"throw", "usage"}), 2);
  EXPECT_EQ(run({"throw", "io"}), 1);
  EXPECT_EQ(run({"job", "extra"}), 2);
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(run({"nothing"}), 2);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Five lines for six runs, as the job returning 3 prints nothing. Only usage errors point to
  // --help; the plain failure does not.
  EXPECT_EQ(err,
            "graph-korvish throw: bad combination (see --help)\n"
            "graph-korvish throw: cannot read\n"
            "graph-korvish job: unexpected operand 'extra' (see --help)\n"
            "graph-korvish: missing command (see --help)\n"
            "graph-korvish: unknown command 'nothing' (see --help)\n");
}

}  // namespace
