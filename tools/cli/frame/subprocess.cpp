/*
 * Starts programs with posix_spawnp, collects their output through pipes and turns the way they
 * ended into one status number. run_process() does it all in one call. BackgroundProcess splits
 * it: start() spawns and keeps the pid, a pidfd and the read ends, finish() drains both pipes and
 * reaps, and kill() may come from another thread meanwhile. mutex_ orders start() against kill(),
 * so that a kill either prevents the start or finds the pidfd.
 */
#include "frame/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frame/cli.h"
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

// posix_spawnp with the tool's signals given back to the program: the tool
// blocks SIGINT and SIGTERM for its interrupt watcher and ignores SIGPIPE
// and SIGXFSZ; the program gets them back, with their default actions.
pid_t spawn(const std::vector<std::string>& argv, SpawnActions& actions, bool own_group) {
  if (argv.empty()) throw std::logic_error("spawn: no program");
  std::vector<char*> args;
  // args points into this copy, as posix_spawnp takes pointers to non-const characters; the copy
  // has to outlive the call.
  std::vector<std::string> text = argv;
  for (auto& a : text) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none, stop;
  sigemptyset(&none);
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGPIPE);
  sigaddset(&stop, SIGXFSZ);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &stop);
  // Without these flags the mask and the default set stored in attr are ignored.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    ::posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  ::posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int err = ::posix_spawnp(&pid, args[0], actions.get(), &attr, args.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number, so errno is not consulted.
  if (err != 0) throw Failure(system_error_text(argv[0], err));
  return pid;
}

// A pipe whose write end becomes the child's child_fd.
struct Pipe {
  UniqueFd read_end, write_end;
};
Pipe pipe_into(SpawnActions& actions, int child_fd) {
  int fds[2];
  // Close-on-exec keeps both ends out of spawned programs; the copy that dup2 makes at child_fd
  // stays open. A write end inherited by another program would hold back the end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Failure(system_error_text("pipe"));
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  ::posix_spawn_file_actions_adddup2(actions.get(), pipe.write_end.get(), child_fd);
  return pipe;
}

// waitpid is called without options, so it reports ended children only: one that did not exit was
// ended by a signal, and SIGKILL (9) gives 137.
int exit_status(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

int reap(pid_t pid, const std::string& program) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw Failure(system_error_text(program));
  }
  return exit_status(wstatus);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv) {
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  Pipe out = pipe_into(actions, STDOUT_FILENO);
  const pid_t pid = spawn(argv, actions, false);
  out.write_end.reset();  // the child holds the only write end now: EOF when it is done

  ProcessResult result;
  char buf[4096];
  // Read to the end before reaping: a child blocked on a full pipe would never exit, and waitpid
  // would wait forever.
  for (;;) {
    ssize_t n = ::read(out.read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  result.status = reap(pid, argv[0]);
  return result;
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ < 0) return;
  // Killed first, as reap() would otherwise wait for as long as the program chose to run.
  // Exceptions from reap() must not leave a destructor.
  kill();
  try {
    reap(pid_, "");
  } catch (...) {
  }
}

void BackgroundProcess::start(const std::vector<std::string>& argv) {
  // Held until pidfd_ is set, so that kill() cannot slip in between the check of killed_ and the
  // spawn and miss the new process.
  std::lock_guard lock(mutex_);
  if (killed_) throw Failure(argv.empty() ? "stopped" : argv[0] + ": not started, the tool is stopping");
  if (pid_ >= 0) throw std::logic_error("BackgroundProcess::start: already started");
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  Pipe out = pipe_into(actions, STDOUT_FILENO);
  Pipe err = pipe_into(actions, STDERR_FILENO);
  const pid_t pid = spawn(argv, actions, true);
  out.write_end.reset();  // the child holds the only write ends now: EOF when it is done
  err.write_end.reset();
  // Until it is reaped, its pid names it alone: the pidfd taken now stays
  // with it.
  UniqueFd pidfd(static_cast<int>(::pidfd_open(pid, 0)));
  if (!pidfd) {
    // Saved here because the kill and the reaping may change errno. The members are still unset,
    // so the object counts as not started.
    const int why = errno;
    ::kill(pid, SIGKILL);
    reap(pid, argv[0]);
    throw Failure(system_error_text(argv[0] + ": pidfd_open", why));
  }
  pid_ = pid;
  pidfd_ = std::move(pidfd);
  out_ = std::move(out.read_end);
  err_ = std::move(err.read_end);
}

ProcessResult BackgroundProcess::finish() {
  if (pid_ < 0) throw std::logic_error("BackgroundProcess::finish: not running");
  ProcessResult result;
  // Both pipes are polled together: reading one to its end first could leave the child blocked on
  // the other. No lock is taken, so kill() can end the program during the wait.
  pollfd fds[2] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  char buf[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw Failure(system_error_text("poll"));
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up sets revents too, without being asked for; the read then returns 0 once the pipe
      // is empty.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
        continue;
      }
      into[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
  const pid_t pid = pid_;
  // Cleared before reaping, so that the destructor does not wait for the pid again, even when
  // reap() throws.
  pid_ = -1;
  result.status = reap(pid, "");
  return result;
}

void BackgroundProcess::kill() {
  std::lock_guard lock(mutex_);
  killed_ = true;
  if (!pidfd_) return;
  // ESRCH means the process has already been reaped, so there is nothing to wait for.
  if (::pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0) != 0 && errno == ESRCH) return;
  // A pidfd becomes readable when its process ends, before it is reaped. The wait gives up after 5
  // seconds, and the reaping is left to finish() or the destructor.
  pollfd ended = {pidfd_.get(), POLLIN, 0};
  while (::poll(&ended, 1, 5000) < 0 && errno == EINTR) {
  }
}

}  // namespace gk::cli
