// graph-korvish neighbours: a word's line of a graph file as a table.

#include <cstdint>

#include "commands/commands.h"
#include "frame/tool_output.h"
#include "graph_korvish.h"
#include "jobs/graph_input.h"

namespace gk::cli {

namespace {

constexpr Option kOptions[] = {
    {"graph", "FILE", "graph file to read", true},
    {"top", "N", "print at most N neighbours (default all)"},
};

// The row words of graph files are tokens: a word is looked up as the token
// pipeline cleans it (lower case, punctuation dropped), so "Jury" finds jury.
std::string lookup_word(const Args& args, const std::string& given) {
  std::string token = text_clean(given.c_str());
  if (token.empty() || token == given) return given;
  tell(args.command().name, "looking up '" + token + "', the token of '" + given + "'");
  return token;
}

int run(const Args& args) {
  const std::string& given = args.operands().front();
  std::string path(args.text("graph"));
  std::size_t top = args.has("top") ? static_cast<std::size_t>(args.integer("top", 1, INT32_MAX))
                                    : SIZE_MAX;
  const std::string word = lookup_word(args, given);
  std::string pending;
  std::size_t rows = 0;
  bool found = neighbours_table(path, word, top, [&](std::string_view line) {
    pending.append(line).push_back('\n');
    if (pending.size() >= (1 << 16)) {
      print_out(pending);
      pending.clear();
    }
  }, &rows);
  if (!found) {
    std::string why = "'" + word + "' has no line in " + path;
    if (std::string(text_clean(word.c_str())).empty())
      why += " (it is no token: tokens are 2 to 14 letters and digits, the first a letter)";
    throw Failure(why);
  }
  if (rows == 0)
    print_out("'" + word + "' lists no neighbours in " + path + "\n");
  else
    print_out(pending);
  return 0;
}

}  // namespace

constexpr Command kNeighboursCommand{
    "neighbours", "Print the listed neighbours of a word in a graph file", "WORD", 1, 1, kOptions,
    "Prints the line of WORD as a table in the order of the file (largest count\n"
    "first). Exit status 1 when the file has no line for WORD.",
    run};

}  // namespace gk::cli
