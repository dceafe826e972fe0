#pragma once
// Options and helpers that several of the job commands share.

#include <unistd.h>

#include "frame/cli.h"
#include "frame/progress.h"

namespace gk::cli {

inline constexpr Option kDbOption{"db", "NAME", "database name", true};
inline constexpr Option kCollectionOption{"collection", "NAME", "collection name", true};

// Job commands print a summary line; --quiet drops it with the progress line.
inline constexpr Option kJobQuietOption{"quiet", "", "no progress display and no summary line"};
inline constexpr Option kSummaryQuietOption{"quiet", "", "no summary line"};

inline bool quiet(const Args& args) { return args.flag("quiet"); }
// A progress line on standard error: a terminal, and no --quiet.
inline bool show_progress(const Args& args) { return progress_wanted(STDERR_FILENO, quiet(args)); }

}  // namespace gk::cli
