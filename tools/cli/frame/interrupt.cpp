#include "frame/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "frame/cli.h"
#include "common/unique_fd.h"
#include "frame/tool_output.h"

namespace gk::cli {

namespace {

// The driver keeps statistics for outside monitors in a shared-memory file
// named after the process, which it removes at a clean exit. An interrupt
// ends the process without one, so the file is removed here: left behind,
// it would make a later process of the same pid warn at its start.
void forget_driver_statistics() {
  const std::string name = "/mongoc-" + std::to_string(::getpid());
  ::shm_unlink(name.c_str());
}

}  // namespace

struct InterruptRegistry {
  std::mutex mutex;
  std::vector<InterruptNote*> notes;
  std::vector<InterruptCleanup*> cleanups;
  std::string command;

  static InterruptRegistry& get() {
    static InterruptRegistry registry;
    return registry;
  }

  // The line and the clean-ups, on the watcher thread; then the end.
  [[noreturn]] void interrupted(int signal_number) {
    std::unique_lock lock(mutex);
    // From here on standard error gets this line alone: what the main
    // thread would still say (a job's error once a clean-up has stopped its
    // server, say) goes nowhere, as the process is about to end.
    const int err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (err >= 0) {
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0) ::dup2(null, STDERR_FILENO), ::close(null);
    }
    const int to = err >= 0 ? err : STDERR_FILENO;
    std::string line;
    if (::isatty(to) == 1) line = "\r\x1b[K";  // over a progress line
    line += std::string(kToolName) + (command.empty() ? "" : " " + command) + ": interrupted (" +
            (signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "SIGHUP") + ")";
    std::string what;
    for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
      try {
        std::string part = (*it)->what_();
        if (!part.empty()) what += (what.empty() ? "" : "; ") + part;
      } catch (...) {
      }
    }
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) {
      try {
        (*it)->cleanup_();
      } catch (...) {
      }
    }
    if (!what.empty()) line += ": " + what;
    line += "\n";
    // What the tool printed before, unless the main thread holds the stream.
    if (::ftrylockfile(stdout) == 0) {
      std::fflush(stdout);
      ::funlockfile(stdout);
    }
    write_all(to, line.data(), line.size());
    forget_driver_statistics();
    ::_exit(128 + signal_number);
  }
};

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);  // the terminal went away: the same clean-up
  return set;
}

struct Watcher {
  UniqueFd signals, wake;
  std::thread thread;
};
Watcher* watcher = nullptr;

void watch(int signals, int wake) {
  pollfd fds[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    signalfd_siginfo info{};
    if (fds[0].revents && ::read(signals, &info, sizeof info) == sizeof info)
      InterruptRegistry::get().interrupted(static_cast<int>(info.ssi_signo));
  }
}

}  // namespace

InterruptWatch::InterruptWatch(std::string_view command) {
  InterruptRegistry::get().command = command;
  if (watcher) return;
  sigset_t set = stop_signals();
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  auto w = std::make_unique<Watcher>();
  w->signals.reset(::signalfd(-1, &set, SFD_CLOEXEC));
  w->wake.reset(::eventfd(0, EFD_CLOEXEC));
  if (!w->signals || !w->wake) {
    // Without a watcher the signals keep their default action.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  try {
    w->thread = std::thread(watch, w->signals.get(), w->wake.get());
  } catch (const std::system_error& e) {
    // No thread to be had (a process or memory limit): the tool runs on,
    // and the signals keep their default action.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    tell(command, std::string("note: no thread for the interrupt watch (") + e.code().message() +
                      "): an interrupt ends the tool without its clean-up");
    return;
  }
  watcher = w.release();
}

InterruptWatch::~InterruptWatch() {
  if (!watcher) return;
  const std::uint64_t one = 1;
  write_all(watcher->wake.get(), &one, sizeof one);
  watcher->thread.join();
  delete watcher;
  watcher = nullptr;
  // The signals stay blocked: one that comes now finds the work done and
  // the process about to end with the command's own status.
}

InterruptNote::InterruptNote(std::function<std::string()> what) : what_(std::move(what)) {
  auto& r = InterruptRegistry::get();
  std::lock_guard lock(r.mutex);
  r.notes.push_back(this);
}

InterruptNote::~InterruptNote() {
  auto& r = InterruptRegistry::get();
  std::lock_guard lock(r.mutex);
  r.notes.erase(std::remove(r.notes.begin(), r.notes.end(), this), r.notes.end());
}

InterruptCleanup::InterruptCleanup(std::function<void()> cleanup) : cleanup_(std::move(cleanup)) {
  auto& r = InterruptRegistry::get();
  std::lock_guard lock(r.mutex);
  r.cleanups.push_back(this);
}

InterruptCleanup::~InterruptCleanup() {
  auto& r = InterruptRegistry::get();
  std::lock_guard lock(r.mutex);
  r.cleanups.erase(std::remove(r.cleanups.begin(), r.cleanups.end(), this), r.cleanups.end());
}

std::string earlier_file_kept(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return " (the earlier " + path + " is kept)";
}

}  // namespace gk::cli
