#pragma once
// Runs the built tool as a subprocess and collects its exit status and
// output. The faults a test needs are set up for the child alone: standard
// output into a given file (a full disk: a full device of the test's own),
// a file size limit, extra environment, standard error on a terminal; and a
// running tool can be signalled while it works.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace gk::testing {

struct ToolRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out, err;
};

struct ToolSetup {
  std::string program = GK_TOOL;  // another copy of the tool, an installed one say
  std::string cwd = ".";
  std::string stdin_path = "/dev/null";
  std::optional<std::string> stdin_text;  // instead: a pipe holding this (at most 64 KiB), then its end
  std::string stdout_path;  // empty: collected into ToolRun::out
  bool stdout_reader_gone = false;  // a pipe whose read end is closed
  std::vector<std::string> env;  // "NAME=value" added to (or replacing in) the environment
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t address_space_limit = RLIM_INFINITY;  // bytes of virtual memory in all
  // Processes and threads of the user at most (RLIMIT_NPROC); the kernel
  // holds root to no such limit, so the tool then runs as nobody (needs root).
  rlim_t process_limit = RLIM_INFINITY;
  bool stderr_on_terminal = false;  // a pseudo-terminal, read into ToolRun::err
  bool driver_statistics = false;  // let the driver make its statistics file (see below)
};

// The tool started in the background; wait() collects what it did.
class RunningTool {
 public:
  RunningTool(const std::vector<std::string>& args, const ToolSetup& setup = {}) : setup_(setup) {
    out_path_ = setup.stdout_path.empty() ? scratch_ / "out" : setup.stdout_path;
    err_path_ = scratch_ / "err";
    std::vector<std::string> argv_text = {setup.program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const auto& extra : setup.env)
        replaced = replaced || entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
      if (!replaced) env_text.push_back(entry);
    }
    env_text.insert(env_text.end(), setup.env.begin(), setup.env.end());
    // The driver makes a shared-memory file for its statistics when it is
    // loaded, named after the pid; it warns when a process of an earlier
    // life of that pid, killed, left its file behind, or when a small file
    // size limit refuses it. Either is the machine speaking, not the tool.
    if (!setup.driver_statistics) env_text.push_back("MONGOC_DISABLE_SHM=1");
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int input[2] = {-1, -1};
    if (setup.stdin_text && ::pipe(input) == 0) {
      [[maybe_unused]] auto n = ::write(input[1], setup.stdin_text->data(), setup.stdin_text->size());
      ::close(input[1]);
    }
    int gone[2] = {-1, -1};
    if (setup.stdout_reader_gone && ::pipe(gone) == 0) ::close(gone[0]);
    int terminal = -1;
    if (setup.stderr_on_terminal && ::openpty(&master_, &terminal, nullptr, nullptr, nullptr) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int in = input[0] >= 0 ? input[0] : ::open(setup.stdin_path.c_str(), O_RDONLY);
      int out = gone[1] >= 0 ? gone[1] : ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = terminal >= 0 ? terminal : ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
          ::chdir(setup.cwd.c_str()) != 0)
        ::_exit(127);
      if (setup.file_size_limit != RLIM_INFINITY) {
        // As `ulimit -f` in a shell: SIGXFSZ keeps its default action, and
        // the tool itself makes a write past the limit fail with EFBIG.
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{setup.file_size_limit, setup.file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (setup.address_space_limit != RLIM_INFINITY) {
        rlimit limit{setup.address_space_limit, setup.address_space_limit};
        ::setrlimit(RLIMIT_AS, &limit);
      }
      if (setup.process_limit != RLIM_INFINITY) {
        constexpr uid_t kNobody = 65534;
        rlimit limit{setup.process_limit, setup.process_limit};
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
            ::setuid(kNobody) != 0)
          ::_exit(127);
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(setup.program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    if (terminal >= 0) ::close(terminal);
    if (gone[1] >= 0) ::close(gone[1]);
    if (input[0] >= 0) ::close(input[0]);
  }
  ~RunningTool() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (master_ >= 0) ::close(master_);
  }
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const { ::kill(pid_, number); }
  // Threads of the running tool (0 once it is gone).
  int threads() const {
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  }
  // What the tool has written to its standard output so far.
  std::string output_so_far() const { return read_file(out_path_); }
  // What the tool has written to its terminal so far.
  const std::string& terminal_text() {
    drain_terminal(0);
    return terminal_;
  }

  ToolRun wait() {
    ToolRun run;
    if (pid_ <= 0) return run;
    int wstatus = 0;
    for (;;) {
      pid_t done = ::waitpid(pid_, &wstatus, master_ >= 0 ? WNOHANG : 0);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) return run;
      if (master_ >= 0) drain_terminal(20);
    }
    waited_ = true;
    if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
    if (master_ >= 0) drain_terminal(0);
    if (setup_.stdout_path.empty()) run.out = read_file(out_path_);
    run.err = master_ >= 0 ? terminal_ : read_file(err_path_);
    return run;
  }

 private:
  void drain_terminal(int timeout_ms) {
    if (master_ < 0) return;
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      terminal_.append(buf, static_cast<std::size_t>(n));
      timeout_ms = 0;
    }
  }

  ToolSetup setup_;
  TempDir scratch_;
  std::string out_path_, err_path_;
  pid_t pid_ = -1;
  int master_ = -1;
  bool waited_ = false;
  std::string terminal_;
};

inline ToolRun run_tool(const std::vector<std::string>& args, const ToolSetup& setup) {
  return RunningTool(args, setup).wait();
}

inline ToolRun run_tool(const std::vector<std::string>& args, const std::string& cwd = ".") {
  ToolSetup setup;
  setup.cwd = cwd;
  return run_tool(args, setup);
}

// Waits until done() holds, up to a bound; false when it never did.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace gk::testing
