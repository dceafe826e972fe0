// graph-korvish: the command-line host of libgraph_korvish.

#include "commands/commands.h"
#include "frame/cli.h"

int main(int argc, char** argv) { return gk::cli::run_tool(gk::cli::tool_commands(), argc, argv); }
