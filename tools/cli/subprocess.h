#pragma once
// Runs a helper program (the project's scripts) and collects what it prints.

#include <string>
#include <vector>

namespace gk::cli {

struct ProcessResult {
  int status = -1;  // exit status; 128 + the signal when a signal ended it
  std::string out;  // its standard output
};

// Runs argv[0] (looked up in PATH when it holds no '/') with standard input
// from /dev/null, standard output collected and standard error shared with
// the tool, so that its messages reach the user. A Failure when it cannot be
// started.
ProcessResult run_process(const std::vector<std::string>& argv);

}  // namespace gk::cli
