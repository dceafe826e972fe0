#pragma once
// Runs a piece of a test in a forked child, for faults that must not reach
// the test program itself: resource limits, dropped privileges.

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "support/temp_dir.h"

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

template <class Result>
struct ChildOutputOf {
  bool finished = false;  // the child exited normally and sent its result
  Result result{};
  std::string out, err;
};
using ChildOutput = ChildOutputOf<int32_t>;

// Runs body() in a forked child with its standard output and error caught in
// files, and hands back body's result (an int32_t, or any plain struct of
// numbers), whatever its value.
template <class Fn>
auto run_in_child_with_output(Fn&& body) -> ChildOutputOf<std::invoke_result_t<Fn&>> {
  using Result = std::invoke_result_t<Fn&>;
  static_assert(std::is_trivially_copyable_v<Result>);
  TempDir io;
  const std::string out = io / "out", err = io / "err";
  int result_pipe[2];
  if (::pipe(result_pipe) != 0) return {};
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(result_pipe[0]);
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) ::_exit(1);
    const Result result = body();
    std::fflush(nullptr);
    ::_exit(::write(result_pipe[1], &result, sizeof result) == sizeof result ? 0 : 1);
  }
  ::close(result_pipe[1]);
  ChildOutputOf<Result> o;
  const bool got = pid > 0 && ::read(result_pipe[0], &o.result, sizeof o.result) == sizeof o.result;
  ::close(result_pipe[0]);
  int status = 0;
  o.finished = got && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  o.out = read_file(out);
  o.err = read_file(err);
  return o;
}

// In a child: files may grow to bytes, and a write past that fails with
// EFBIG ("File too large") instead of a signal. Stands in for a full disk.
inline void limit_file_size(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Writes text to path (created or emptied) as a plain writer does whom a
// full disk stops: in a child whose files may not grow past limit bytes,
// write() until it fails. The file then ends where the limit fell, inside
// an item or not. False when the child could not run.
inline bool write_until_the_file_size_limit(const std::string& path, const std::string& text, rlim_t limit) {
  return run_in_child([&] {
    limit_file_size(limit);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 ? 0 : 1;
  }) == 0;
}

// AddressSanitizer reserves terabytes of address space for itself: a limit
// on it cannot stand for a memory shortage there.
inline bool address_space_limits_work() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return true;
#endif
}

// In a child: the address space may grow by at most `more` bytes past what
// it uses now; larger allocations then fail as they would on a machine that
// is out of memory.
inline void limit_address_space(rlim_t more) {
  // Large blocks from fresh mappings, and no free heap kept from what the
  // process did before: an allocation of more than `more` then needs new
  // address space, whatever ran earlier in this process.
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  ::malloc_trim(0);
  rlim_t used = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmSize: %lu kB", &used) == 1) break;
    std::fclose(f);
  }
  rlimit limit{used * 1024 + more, used * 1024 + more};
  ::setrlimit(RLIMIT_AS, &limit);
}

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// In a child: gives up root for the user nobody, with the supplementary
// groups given (none: nobody's own), so that no group of root's stays.
inline bool become_nobody(const std::vector<gid_t>& groups = {}) {
  return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0 &&
         ::geteuid() == kNobody;
}

// In a child: stops being root (as the user nobody), since root reads and
// writes any file whatever its mode. False when that fails.
inline bool give_up_root() { return ::geteuid() != 0 || become_nobody(); }

// Runs body() as the user nobody in a child; true when it returned 0. Stands
// in for another user of the machine, such as one who plants a link.
template <class Fn>
bool as_nobody(Fn&& body) {
  return run_in_child([&] { return give_up_root() && body() == 0 ? 0 : 1; }) == 0;
}

// A symbolic link at link to target, made and owned by the user nobody.
inline bool symlink_as_nobody(const std::string& target, const std::string& link) {
  return as_nobody([&] { return ::symlink(target.c_str(), link.c_str()); });
}

// What the user nobody plants at path, as another user of a shared folder
// would: a FIFO, or a file of mode 0666 holding content.
inline bool fifo_as_nobody(const std::string& path) {
  return as_nobody([&] { return ::mkfifo(path.c_str(), 0666) == 0 && ::chmod(path.c_str(), 0666) == 0 ? 0 : 1; });
}
inline bool file_as_nobody(const std::string& path, const std::string& content) {
  return as_nobody([&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    const bool made = ::fchmod(fd, 0666) == 0 &&
                      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && made ? 0 : 1;
  });
}

// A folder inside dir that every user may write and that is sticky, like
// /tmp: dir itself is opened to others for the walk.
inline std::string sticky_shared_folder(const TempDir& dir, const std::string& name = "shared") {
  const std::string path = dir / name;
  ::chmod(dir.path().c_str(), 0755);
  ::mkdir(path.c_str(), 0777);
  ::chmod(path.c_str(), 01777);
  return path;
}

}  // namespace gk::testing
