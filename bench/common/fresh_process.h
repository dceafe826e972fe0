#pragma once
// One measurement in a fresh process, as a host that starts a program for a
// job pays it: the benchmark runs itself again (/proc/self/exe) with the
// arguments given, and the whole process is timed from its start to its
// reaping, beside the time the child measured around the job itself.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace gk::bench {

struct FreshRun {
  bool ok = false;           // the child ran and exited with 0
  double whole_seconds = 0;  // start of the process to its reaping
  double job_seconds = 0;    // the first number the child printed: its own timing of the job
  std::string rest;          // the rest of the child's first line
  double user_seconds = 0, system_seconds = 0;
  double peak_mib = 0;
};

// Runs /proc/self/exe with args (argv[1], ...) and reads its standard output.
inline FreshRun run_fresh(const std::vector<std::string>& args) {
  FreshRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  std::vector<char*> argv{const_cast<char*>("bench-child")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return run;
  }
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  const bool reaped = ::wait4(pid, &status, 0, &usage) == pid;
  run.whole_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::istringstream in(out);
  in >> run.job_seconds;
  std::getline(in, run.rest);
  run.user_seconds = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
  run.system_seconds = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

// The run of median whole-process time among `runs` fresh runs, ok only
// when every run was; before() runs ahead of each (to remove what the last
// one wrote, say).
template <class Before>
inline FreshRun median_fresh_run(int runs, const std::vector<std::string>& args, Before before) {
  std::vector<FreshRun> all;
  for (int i = 0; i < runs; ++i) {
    before();
    all.push_back(run_fresh(args));
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.whole_seconds < b.whole_seconds; });
  FreshRun median = all[all.size() / 2];
  median.ok = std::all_of(all.begin(), all.end(), [](const auto& r) { return r.ok; });
  return median;
}
inline FreshRun median_fresh_run(int runs, const std::vector<std::string>& args) {
  return median_fresh_run(runs, args, [] {});
}

}  // namespace gk::bench
