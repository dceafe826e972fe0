#pragma once
// The tool's subcommands.

#include <span>

#include "cli.h"

namespace gk::cli {

std::span<const Command> tool_commands();

}  // namespace gk::cli
