#pragma once
// The tool's subcommands.

#include <cstddef>
#include <span>
#include <string>

#include "cli.h"
#include "graph_file_reader.h"

namespace gk::cli {

std::span<const Command> tool_commands();

// The neighbours of a graph line as an aligned table "rank  word  count",
// at most top rows.
std::string format_neighbours(const GraphLine& line, std::size_t top);

}  // namespace gk::cli
