#pragma once
// Runs a helper program (the project's scripts, or the tool itself for a job
// beside the one it runs) and collects what it prints.

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace gk::cli {

struct ProcessResult {
  int status = -1;  // exit status; 128 + the signal when a signal ended it
  std::string out;  // its standard output
  std::string err;  // its standard error, where collected
};

// Runs argv[0] (looked up in PATH when it holds no '/') with standard input
// from /dev/null, standard output collected and standard error shared with
// the tool, so that its messages reach the user. A Failure when it cannot be
// started.
ProcessResult run_process(const std::vector<std::string>& argv);

// A program that runs while the tool goes on: standard input from
// /dev/null, standard output and standard error collected (so that neither
// breaks into what the tool shows meanwhile), in a process group of its
// own, so that a Ctrl-C at the terminal reaches the tool alone, which then
// ends it with kill().
class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  ~BackgroundProcess();  // kills and reaps a program that was not finished
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Starts it; a Failure when it cannot be started, or when kill() came
  // first (nothing may start once an interrupt has ended what ran).
  void start(const std::vector<std::string>& argv);
  // Waits until it has ended: its status, standard output and error.
  ProcessResult finish();
  // From any thread, at any time, more than once: SIGKILL through its pidfd
  // (never to a process that took its pid later), then waits until it has
  // ended. Later starts fail.
  void kill();

 private:
  std::mutex mutex_;  // start() and kill() from different threads
  bool killed_ = false;
  pid_t pid_ = -1;
  UniqueFd pidfd_, out_, err_;
};

}  // namespace gk::cli
