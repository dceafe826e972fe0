/*
 * Gathers the option tables and help for building a graph file, with run_graph_building as the one
 * entry point. A command joins kGraphBuildingOptions after its own input options, and that
 * function then looks the values up by name, so a renamed option must be renamed there too. The
 * limits and the vocabulary count have no default value in the table, because the function tests
 * whether each was given and derives the missing ones from the vocabulary.
 */
#pragma once
// What the two graph commands (graph, graph-file) share: their common
// options, help and run function.

#include "commands/job_options.h"
#include "commands/picture_options.h"
#include "frame/cli.h"
#include "jobs/list_file.h"

namespace gk::cli {

inline constexpr Option kVocabularyOption{"vocabulary", "FILE", "vocabulary file (comma-terminated)", true};
inline constexpr Option kGraphOutOption{"graph", "FILE", "graph file to write (- for standard output)", true};
// One more centre is counted than lines are written. A vocabulary of 100 words gives a limit of
// 101 and 100 lines; one of 9000 words gives 6000 and 5999 lines. A limit above the vocabulary
// count + 1 is refused.
inline constexpr Option kRowLimitOption{
    "row-limit", "N",
    "centres counted: words 0 .. N-1; lines for 0 .. N-2 (default: vocabulary count + 1, at most "
    "6000)"};
// The <padding> entry is added only when neither this option nor --vocabulary-count is given. With
// --vocabulary-count 100 alone the limit is 100, so neighbours come from words 0 .. 98. A limit
// above the vocabulary count is refused.
inline constexpr Option kColumnLimitOption{
    "column-limit", "N",
    "words looked up: 0 .. N-1; neighbours listed from 0 .. N-2 (default: vocabulary count + 1, at "
    "most 12000: the job reads the vocabulary with a <padding> entry after its last word, so every "
    "word can be a neighbour)"};
// Giving this, even with the true count, turns the padding off.
inline constexpr Option kVocabularyCountOption{"vocabulary-count", "N",
                                               "words read from the vocabulary (default: all it holds)"};
// The block shrinks to the smallest of K, both limits and the word count: K = 50 with --row-limit
// 20 draws at most 20 words.
inline constexpr Option kMatrixHeatmapOption{
    "heatmap", "FILE",
    "then draw rows and columns 0 .. K-1 of the co-occurrence matrix: FILE.svg or FILE.png (-: a "
    "PNG on standard output)"};
// run_graph_building hands this name to heatmap_request, where the heatmap command hands over its
// own --words.
inline constexpr Option kMatrixWordsOption{"heatmap-words", "K", "words of the --heatmap block", false,
                                           "50"};
inline constexpr Option kMatrixCellOption{"cell", "PX", "side of a --heatmap cell in pixels", false, "12"};
inline constexpr Option kMatrixOrderOption{"order", "ORDER",
                                           "--heatmap word order: vocabulary, frequency or cluster", false,
                                           "vocabulary"};
inline constexpr Option kMatrixRampOption{"ramp", "RAMP", "--heatmap colours: viridis or korvish (setRGB)",
                                          false, "viridis"};
inline constexpr Option kMatrixScaleOption{"scale", "SCALE", "--heatmap colour scale: log or linear",
                                           false, "log"};

// Standard output can take one result, so - is refused here when the graph or the heat map goes
// there too. The minimum count of 5 is a literal in run_graph_building and must change together
// with this text.
inline constexpr Option kAssociationsOutOption{
    "associations", "FILE",
    "then write the counted block's pairs (count 5 or more) with their --measure as TSV, marginals from "
    "the matrix (- for standard output)"};
inline constexpr Option kAssociationsMeasureOption{"measure", "M", "--associations measure: pmi, ppmi, npmi or llr",
                                                   false, "ppmi"};

// The options both graph commands end with: the limits and the --heatmap
// picture.
inline constexpr Option kGraphBuildingOptions[] = {
    kRowLimitOption, kColumnLimitOption, kVocabularyCountOption,
    kMatrixHeatmapOption, kMatrixWordsOption, kMatrixCellOption, kMatrixOrderOption, kMatrixRampOption,
    kMatrixScaleOption, kAssociationsOutOption, kAssociationsMeasureOption, kListsAsLinesOption, kJobQuietOption,
};

inline constexpr char kGraphDetails[] =
    "Passes the job's own messages through. On a terminal, standard error shows\n"
    "the bytes of the corpus files read so far. --heatmap draws the counts the\n"
    "job left in the co-occurrence matrix, labelled with the vocabulary's words,\n"
    "as for the heatmap command (see its help for the orders and scales).\n"
    "--associations writes the rows of the associations command (see its help for\n"
    "the measures) from the counted block of the vocabulary's words against each\n"
    "other (at most 6000), marginals its row sums, pairs counted 5 times or more.\n"
    "Exit status 1 when the job returns -1 (an input could not be read or the\n"
    "graph file written).";

// Runs graph_builder over numbered corpus files (numbered) or
// graph_builder_old_works over one, with the command's options: the limits
// from the vocabulary, a graph file on standard output through a private
// copy, the summary line and the --heatmap picture.
int run_graph_building(const Args& args, bool numbered);

}  // namespace gk::cli
