/*
 * Describes the demo subcommand to the tool's shared frame: an option table, a long help text and
 * the entry point, in the shapes that Command's fields take. The frame parses the command line
 * against the table and hands the resulting Args to the entry point. Both script folder macros
 * must come from the build, or compilation stops here.
 */
#pragma once
// graph-korvish demo: the whole text side of the library on the Brown corpus
// sample, against a private FerretDB that the demo starts and always stops.

#include "cli.h"

#ifndef GK_SCRIPTS_DIR
#error "GK_SCRIPTS_DIR is set by the build (the source tree's scripts folder)"
#endif
#ifndef GK_INSTALLED_SCRIPTS
#error "GK_INSTALLED_SCRIPTS is set by the build (the installed scripts, relative to the tool)"
#endif

namespace gk::cli {

// The fields follow Option's order, so files and words spell out required = false to reach their
// fallback. These two therefore have a value after parsing, "0" and "2000" when not given. The
// folder options have none: ask has() before text(), which throws when the value is absent.
inline constexpr Option kDemoOptions[] = {
    {"sample", "DIR", "Brown sample folder (default: what scripts/fetch-sample.sh --print-dir prints)"},
    {"files", "N", "load only the first N files of the sample (0: all 500)", false, "0"},
    {"words", "N", "vocabulary size: rows and columns of the graph", false, "2000"},
    {"out", "DIR", "folder for the files (default: a new graph-korvish-demo.* under $TMPDIR)"},
    {"scripts", "DIR",
     "the folder of test-server.sh and fetch-sample.sh (default: installed beside the tool, else the "
     "source tree's scripts)"},
    {"keep", "", "keep the server's folder and the context account folder (both named at the end)"},
    kQuietOption,
};

// GK_BASE_FOLDER must expand to a string literal, as it is joined to its neighbours at compile
// time. The last line has no line feed because print_command_help adds one.
inline constexpr const char kDemoDetails[] =
    "Starts a private FerretDB in OUT/server (test-server.sh; the server binary\n"
    "comes from scripts/install-ferretdb.sh), loads the sample into the collection\n"
    "graph_korvish_demo.blocks, one document per paragraph, and runs\n"
    "  extract  -> OUT/corpus/c_0.txt, ... (stop words from OUT/stop_words.txt)\n"
    "  vocab    -> OUT/vocabulary.txt\n"
    "  graph    -> OUT/graph.txt, and OUT/heatmap.png from the co-occurrence matrix\n"
    "              (the 60 most frequent words, labelled)\n"
    "  bow      -> OUT/sample/s_bow.txt, the single-corpus job's sample (no markers),\n"
    "              made by a second process (extract-single) beside extract to heatmap\n"
    "  context  -> OUT/context_table.txt\n"
    "  report   -> OUT/report.html: search, neighbours, network, heat map (open it\n"
    "              in a browser; it works offline)\n"
    "then prints the neighbours of a few common words and kills the server (it\n"
    "holds nothing worth a graceful stop), also when a step fails or the demo is\n"
    "interrupted (the line then says where the files are).\n"
    "The context job works under the base folder fixed when the library was built\n"
    "(" GK_BASE_FOLDER "): the demo lays out a temporary account demo-PID there\n"
    "(creating the base folder when it can), copies the table to OUT and removes\n"
    "the account afterwards, with any folder it created (--keep keeps them and\n"
    "names them). When the base folder cannot be written, the context step is\n"
    "skipped.\n"
    "test-server.sh and fetch-sample.sh are installed with the tool, in\n"
    "share/graph_korvish/scripts beside its bin folder; a tool in the build tree\n"
    "uses the source tree's scripts folder.";

// Matches Command::run: the returned number becomes the exit status, unless the final check of
// standard output fails.
int run_demo(const Args& args);

}  // namespace gk::cli
