#pragma once
// The report page: one self-contained HTML page to explore a graph file
// (search with completion, a word's neighbours and context words, a network
// of its top neighbours, a labelled heat map, a summary of the run). The page
// needs no network: its script library and its data are inside it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pictures/heatmap.h"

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

}  // namespace gk::cli
