#pragma once
// The tool's commands. Each lives in the file named after it (commands/
// vocab.cpp for vocab, commands/extract_single.cpp for extract-single):
// its options, its help and its run function together. commands.cpp holds
// only the table, in the order of the tool's help.

#include <span>

#include "frame/cli.h"

namespace gk::cli {

extern const Command kVocabCommand;
extern const Command kNeighboursCommand;
extern const Command kAssociationsCommand;
extern const Command kHeatmapCommand;
extern const Command kExtractCommand;
extern const Command kExtractSingleCommand;
extern const Command kExtractLegacyCommand;
extern const Command kGraphCommand;
extern const Command kGraphFileCommand;
extern const Command kContextCommand;
extern const Command kImagesCommand;
extern const Command kReportCommand;
extern const Command kDemoCommand;

std::span<const Command> tool_commands();

}  // namespace gk::cli
