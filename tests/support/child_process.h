#pragma once
// Runs a piece of a test in a forked child, for faults that must not reach
// the test program itself: resource limits, dropped privileges.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace gk::testing {

// The child's exit status: body's result, or -1 when the child did not
// exit normally (or could not be started).
template <class Fn>
int run_in_child(Fn&& body) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// In a child: files may grow to bytes, and a write past that fails with
// EFBIG ("File too large") instead of a signal. Stands in for a full disk.
inline void limit_file_size(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace gk::testing
