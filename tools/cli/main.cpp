// graph-korvish: the command-line host of libgraph_korvish.

#include "cli.h"
#include "commands.h"

int main(int argc, char** argv) { return gk::cli::run_tool(gk::cli::tool_commands(), argc, argv); }
