#pragma once
// graph-korvish report: one self-contained HTML page to explore a graph file
// (search with completion, a word's neighbours and context words, a network
// of its top neighbours, a labelled heat map, a summary of the run). The page
// needs no network: its script library and its data are inside it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli.h"
#include "heatmap.h"

namespace gk::cli {

struct ReportSources {
  std::string graph;       // graph file
  std::string vocabulary;  // vocabulary file; empty: the graph file's row words
  std::string context;     // context table; empty: none
  std::size_t heatmap_words = 40;
  Order order = Order::vocabulary;
  std::string command;     // the command that made the report, shown in it
};

struct ReportFacts {
  std::size_t graph_lines = 0, context_lines = 0;
  std::size_t words = 0;  // searchable: the vocabulary and the row words of both files
  std::int64_t largest = 0;
  std::uint64_t bytes = 0;  // of the page
};

// The page itself. A Failure naming the file for an input that cannot be read
// or is not in its form, and for a graph file without lines.
std::string report_html(const ReportSources& sources, ReportFacts* facts = nullptr);

// Writes the page to path (whole or not at all).
ReportFacts write_report(const ReportSources& sources, const std::string& path);

// This process's command line, each argument quoted for a POSIX shell where
// it needs it.
std::string this_command_line();

inline constexpr Option kReportOptions[] = {
    {"graph", "FILE", "graph file to explore", true},
    {"vocabulary", "FILE", "vocabulary file: the words to search, in its order"},
    {"context", "FILE", "context table (bg.txt) whose words to show beside the neighbours"},
    {"out", "FILE", "HTML file to write (- for standard output)", true},
    {"heatmap-words", "K", "words of the heat map: the first K lines", false, "40"},
    kOrderOption,
    {"quiet", "", "no summary line"},
};

inline constexpr const char kReportDetails[] =
    "Writes one HTML file that works offline in any current browser: its script\n"
    "library (d3 modules, ISC licence) and its data are inside it, and it fetches\n"
    "nothing. It has a search box with completion over the vocabulary; a word's\n"
    "neighbours as a ranked bar chart with their counts, and its words in the\n"
    "context table beside them; a network of the word, its top neighbours and\n"
    "the links among them (line width by count; click a word to centre it); the\n"
    "labelled heat map of the first K words (as the heatmap command draws it);\n"
    "and a summary: the files, their sizes, the vocabulary size, the largest\n"
    "count and the command that made the page.\n" GK_HEATMAP_ORDER_HELP;

int run_report(const Args& args);

}  // namespace gk::cli
