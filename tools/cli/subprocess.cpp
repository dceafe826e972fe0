/*
 * Starts a program with posix_spawnp, collects its standard output through a pipe, then reaps it
 * and folds its exit code or signal into one status number. The order at the end matters: the
 * parent drops its own write end before reading, or end of file would never come, and it reads
 * before waiting, because a program blocked on a full pipe would never exit.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli.h"
#include "common/unique_fd.h"

extern char** environ;

namespace gk::cli {

namespace {

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::logic_error("run_process: no program");
  int fds[2];
  // O_CLOEXEC closes both originals in the started program; the copy that dup2 puts on its
  // standard output does not inherit the flag and stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Failure(system_error_text("pipe"));
  UniqueFd read_end(fds[0]), write_end(fds[1]);

  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  std::vector<char*> args;
  // The argument array needs writable char pointers, so argv is copied; the pointers lead into
  // these strings, which must stay unchanged until the spawn.
  std::vector<std::string> text = argv;
  for (auto& a : text) args.push_back(a.data());
  args.push_back(nullptr);
  // The tool blocks SIGINT and SIGTERM for its interrupt watcher and
  // ignores SIGPIPE; the program gets them back, with their default actions.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none, stop;
  sigemptyset(&none);
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &stop);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // The error number is the return value here, hence err is passed on instead of errno.
  int err = ::posix_spawnp(&pid, args[0], actions.get(), &attr, args.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  if (err != 0) throw Failure(system_error_text(argv[0], err));
  write_end.reset();  // the child holds the only write end now: EOF when it is done

  ProcessResult result;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw Failure(system_error_text(argv[0]));
  }
  // Exit code 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace gk::cli
