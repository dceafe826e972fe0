#pragma once
// graph-korvish demo: the whole text side of the library on the Brown corpus
// sample, against a private FerretDB that the demo starts and always stops.

#include "cli.h"

#ifndef GK_SCRIPTS_DIR
#error "GK_SCRIPTS_DIR is set by the build (the source tree's scripts folder)"
#endif

namespace gk::cli {

inline constexpr Option kDemoOptions[] = {
    {"sample", "DIR", "Brown sample folder (default: what scripts/fetch-sample.sh --print-dir prints)"},
    {"files", "N", "load only the first N files of the sample (0: all 500)", false, "0"},
    {"words", "N", "vocabulary size: rows and columns of the graph", false, "2000"},
    {"out", "DIR", "folder for the files (default: a new graph-korvish-demo.* under $TMPDIR)"},
    {"scripts", "DIR", "the project's scripts folder", false, GK_SCRIPTS_DIR},
    {"keep", "", "keep the server's folder and the context account folder"},
    kQuietOption,
};

inline constexpr const char kDemoDetails[] =
    "Starts a private FerretDB in OUT/server (scripts/test-server.sh; the server\n"
    "binary comes from scripts/install-ferretdb.sh), loads the sample into the\n"
    "collection graph_korvish_demo.blocks, one document per paragraph, and runs\n"
    "  extract  -> OUT/corpus/c_0.txt, ... (stop words from OUT/stop_words.txt)\n"
    "  vocab    -> OUT/vocabulary.txt\n"
    "  graph    -> OUT/graph.txt, and OUT/heatmap.png from the co-occurrence matrix\n"
    "              (the 60 most frequent words, labelled)\n"
    "  context  -> OUT/context_table.txt\n"
    "  report   -> OUT/report.html: search, neighbours, network, heat map (open it\n"
    "              in a browser; it works offline)\n"
    "then prints the neighbours of a few common words and stops the server, also\n"
    "when a step fails or the demo is interrupted.\n"
    "The context job works under the base folder fixed when the library was built\n"
    "(" GK_BASE_FOLDER "): the demo lays out a temporary account demo-PID there\n"
    "(creating the base folder when it can), copies the table to OUT and removes\n"
    "the account afterwards, with any folder it created (--keep keeps them). When\n"
    "the base folder cannot be written, the context step is skipped.";

int run_demo(const Args& args);

}  // namespace gk::cli
