#include "commands/commands.h"

namespace gk::cli {

std::span<const Command> tool_commands() {
  // Each command is constant-initialised in its own file, so the copies are
  // complete whichever file the linker starts with.
  static const Command commands[] = {
      kVocabCommand,   kNeighboursCommand, kAssociationsCommand, kHeatmapCommand, kExtractCommand,
      kExtractSingleCommand, kExtractLegacyCommand, kGraphCommand, kGraphFileCommand,
      kContextCommand, kImagesCommand,     kReportCommand,  kDemoCommand,
  };
  return commands;
}

}  // namespace gk::cli
