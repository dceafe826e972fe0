#pragma once
// Runs tests of this program again in a child under a restriction the test
// program itself must not take on: as the user nobody (root reads and writes
// any file, and no chown fails for it), and with the kernel's openat2
// refused by a seccomp filter, as on kernels that lack it (ENOSYS) or under
// a container's filter that refuses calls it does not know (EPERM).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace gk::testing {

// Set in the environment of a restricted run: its name, as a word.
inline constexpr char kRestrictedVariable[] = "GK_TEST_RESTRICTED";

// The name of the restricted run this program is, or nullptr.
inline const char* restricted_run_name() { return std::getenv(kRestrictedVariable); }
// True inside a restricted run, whose tests must not start another.
inline bool in_restricted_run() { return restricted_run_name() != nullptr; }

// In a child: from now on openat2 fails with err, in this process and in
// what it runs. True when a call then fails so.
inline bool refuse_openat2(int err) {
#if defined(__x86_64__)
  constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
  constexpr unsigned kArch = 0;  // no filter for other machines: the call is then not refused
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    return false;
  open_how how{};
  how.flags = O_PATH;
  errno = 0;
  return ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how) == -1 && errno == err;
}

struct Restriction {
  const char* name;
  bool as_nobody = false;
  int openat2_error = 0;  // 0: openat2 left alone
};

struct RestrictedRun {
  int status = -1;  // the exit status, 128 + the signal that ended it
  std::string output;
};

namespace detail {

// This program, to be run again: its own file when the user may run it,
// else a copy in memory that anyone may.
inline UniqueFd program_for(bool as_nobody) {
  UniqueFd exe(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!exe || ::fstat(exe.get(), &st) != 0) return {};
  if (!as_nobody || (st.st_mode & (S_IROTH | S_IXOTH)) == (S_IROTH | S_IXOTH)) return exe;
  UniqueFd copy(::memfd_create("gk-test-program", MFD_CLOEXEC));
  off_t at = 0;
  while (copy && at < st.st_size)
    if (::sendfile(copy.get(), exe.get(), &at, static_cast<std::size_t>(st.st_size - at)) <= 0) return {};
  return copy;
}

}  // namespace detail

// Runs the tests that filter selects (a --gtest_filter value) in a child of
// this program under r, each scratch folder in a folder of the run's user,
// with env added to the environment. Its output is handed back.
inline RestrictedRun run_restricted(const std::string& filter, const Restriction& r,
                                    const std::vector<std::string>& env = {}) {
  RestrictedRun run;
  TempDir home;
  const std::string output_path = home / "output";
  UniqueFd output(::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // Open to others for the walk, as /tmp is: tests hand folders to nobody.
  if ((r.as_nobody && ::chown(home.path().c_str(), kNobody, kNogroup) != 0) || ::chmod(home.path().c_str(), 0755) != 0)
    return run;
  UniqueFd program = detail::program_for(r.as_nobody);
  if (!output || !program) return run;
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("TMPDIR=")) env_text.push_back(*e);
  env_text.push_back("TMPDIR=" + home.path().string());
  std::string tag = r.name;  // a word: it goes into the names of the run's collections
  for (char& ch : tag)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  env_text.push_back(std::string(kRestrictedVariable) + "=" + tag);
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string argv0 = "restricted", filter_arg = "--gtest_filter=" + filter;
  char* argv[] = {argv0.data(), filter_arg.data(), nullptr};

  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto say = [](const char* what) { [[maybe_unused]] auto n = ::write(2, what, std::strlen(what)); };
    if (::dup2(output.get(), 1) < 0 || ::dup2(output.get(), 2) < 0) ::_exit(126);
    if (r.as_nobody && !become_nobody()) say("cannot become nobody\n"), ::_exit(126);
    if (r.openat2_error && !refuse_openat2(r.openat2_error)) say("the seccomp filter did not take\n"), ::_exit(126);
    ::syscall(SYS_execveat, program.get(), "", argv, envp.data(), AT_EMPTY_PATH);
    say("cannot run the test program again\n");
    ::_exit(126);
  }
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = read_file(output_path);
  return run;
}

// Expects the tests that filter selects to pass again under each
// restriction: the run exits 0, and it ran tests (a filter that no longer
// matches must not pass as a success).
inline void expect_passes_restricted(const std::string& filter, const std::vector<Restriction>& restrictions,
                                     const std::vector<std::string>& env = {}) {
  if (in_restricted_run()) GTEST_SKIP() << "already a restricted run";
  bool ran = false;
  for (const Restriction& r : restrictions) {
    SCOPED_TRACE(std::string(r.name) + ": " + filter);
    if (r.as_nobody && ::geteuid() != 0) {
      std::printf("(%s: not run, the suite itself runs unprivileged)\n", r.name);
      continue;
    }
    ran = true;
    RestrictedRun run = run_restricted(filter, r, env);
    EXPECT_EQ(run.status, 0) << run.output;
    if (run.status == 0) EXPECT_NE(run.output.find("[       OK ] "), std::string::npos) << "no test ran:\n" << run.output;
  }
  if (!ran) GTEST_SKIP() << "needs root to become another user; as another user the suite itself runs unprivileged";
}

}  // namespace gk::testing
