/*
 * Opens a relative path under a folder descriptor while refusing symbolic links. open_beneath
 * first asks the kernel to do the whole lookup in one openat2 call, and turns to walk_beneath only
 * when that call is unavailable or refused. Both report failure as an empty descriptor with an
 * errno value in err, which beneath_reason turns into text.
 */
#include "common/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gk {
namespace {

int openat2_call(int dir, const char* path, int flags, mode_t mode) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dir, path, &how, sizeof how));
#else
  (void)dir, (void)path, (void)flags, (void)mode;
  // The same errno an old kernel gives, so open_beneath takes the walk in either case.
  errno = ENOSYS;
  return -1;
#endif
}

// The walk for kernels without openat2: every folder component opened with
// O_NOFOLLOW, so that a link anywhere fails.
UniqueFd walk_beneath(int dir, const std::string& relative, int flags, mode_t mode, int& err) {
  if (relative.starts_with('/')) {
    err = EXDEV;
    return {};
  }
  // A duplicate, because current is closed as the walk moves on and dir stays the caller's.
  UniqueFd current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!current) {
    err = errno;
    return {};
  }
  std::size_t start = 0;
  // For "a//b/c" the loop sees "a", "" and "b", skips the empty part, and leaves "c" for the final
  // open.
  for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string part = relative.substr(start, slash - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      err = EXDEV;
      return {};
    }
    UniqueFd next(::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // O_PATH | O_NOFOLLOW opens a link itself, which then is no folder.
      struct stat st;
      // Reports a link as ELOOP, as openat2 does, so that beneath_reason gives the same text on
      // both routes.
      err = (errno == ENOTDIR && ::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISLNK(st.st_mode))
                ? ELOOP
                : errno;
      return {};
    }
    current = std::move(next);
  }
  const std::string last = relative.substr(start);
  if (last == "..") {
    err = EXDEV;
    return {};
  }
  // A path ending in a slash leaves last empty, so "." opens the folder just reached.
  UniqueFd fd(::openat(current.get(), last.empty() ? "." : last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) err = errno;
  return fd;
}

}  // namespace

UniqueFd open_beneath(int dir, const std::string& relative, int flags, mode_t mode, int& err) {
  err = 0;
  const int fd = openat2_call(dir, relative.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) return UniqueFd(fd);
  if (errno != ENOSYS && errno != EPERM) {  // EPERM: a seccomp filter that refuses new calls
    err = errno;
    return {};
  }
  return walk_beneath(dir, relative, flags, mode, err);
}

// The default text comes from strerror, so use or copy it before another strerror call.
const char* beneath_reason(int err) {
  switch (err) {
    case ELOOP: return "a symbolic link on the way is not followed";
    case EXDEV: return "the name leads out of its folder";
    default: return std::strerror(err);
  }
}

}  // namespace gk
