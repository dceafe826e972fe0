#include "common/output_policy.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/message.h"

namespace gk::output {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own bound on a walk
constexpr char kTempHead[] = ".gk-tmp-";

const char kNotFollowed[] =
    "a symbolic link of another user in a sticky world-writable folder is not followed";
const char kNotWritten[] = "a file or FIFO of another user in a sticky world-writable folder is not written";
const char kInUse[] = "another job is using this file";
const char kBeingWritten[] = "another job is writing this file";
const char kDeviceIsNoList[] = "a character device is not read as a list (a file, a pipe or a FIFO is)";
const char kChanged[] = "the file was replaced by a symbolic link while it was opened";

struct Split {
  std::string dir, name;
};

Refusal from_errno(int err) { return {err, ""}; }

Split split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The kernel's rule for what stands in a sticky world-writable folder (such
// as /tmp), applied to links (fs.protected_symlinks) and to the files and
// FIFOs written into (fs.protected_regular, fs.protected_fifos), whatever
// the machine sets: only what belongs to the user or to the folder's owner
// is used. Another user may have put it there to be written into, or to
// read what is written.
bool owner_may_be_used(const struct stat& entry, const struct stat& folder) {
  const bool sticky_world_writable = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !sticky_world_writable || entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid;
}

// The same rule for an output that stands in folder: a refusal for a file
// or FIFO it does not allow, else none.
Refusal writable_in(const struct stat& entry, const struct stat& folder) {
  if (!S_ISREG(entry.st_mode) && !S_ISFIFO(entry.st_mode)) return {};
  return owner_may_be_used(entry, folder) ? Refusal{} : Refusal{EACCES, kNotWritten};
}
// As writable_in, for the folder open at dir.
Refusal writable_in(const struct stat& entry, int dir) {
  struct stat folder;
  if (::fstat(dir, &folder) != 0) return from_errno(errno);
  return writable_in(entry, folder);
}

// "<head><pid>-<tag>-<name>", cut to fit a name: recognised by its head and
// pid whatever the target's name. The tag is random, not a count, so that
// the policy keeps no state in the process (the tool shares this code with
// the library); a name taken all the same is tried again by the caller.
std::string temp_name(const std::string& name) {
  std::uint64_t tag = 0;
  if (::getrandom(&tag, sizeof tag, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof tag)) {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    tag = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tag));
  std::string head = kTempHead + std::to_string(::getpid()) + "-" + hex + "-";
  return head + name.substr(0, NAME_MAX - head.size());
}

// Removes the named files beside targets that a job which is gone left in
// dir: ours by their head, the maker's pid no longer running, owned by us.
void remove_stale_temporaries(int dir) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n(e->d_name);
    if (!n.starts_with(kTempHead)) continue;
    char* end = nullptr;
    const long pid = std::strtol(e->d_name + sizeof kTempHead - 1, &end, 10);
    if (pid <= 0 || *end != '-' || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::unlinkat(dir, e->d_name, 0);
  }
  ::closedir(d);
}

// Gives the new file the old one's owner where the process may, and its
// permission bits within cap. A group that cannot be kept loses the group's
// bits: the file must not open to other people than before.
void take_over_attributes(int fd, const struct stat& old, mode_t cap) {
  mode_t mode = old.st_mode & 0777 & cap;
  struct stat now;
  if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
      mode &= ~static_cast<mode_t>(0070);
  }
  ::fchmod(fd, mode);
}

}  // namespace

std::string describe(const std::string& path, const Refusal& why) {
  return msg::shown_path(path) + ": " + (why.reason.empty() ? msg::reason(why.err) : why.reason);
}

Refusal resolve_links(const std::string& path, Resolved& out) {
  out = {path, false};
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat link;
    if (::lstat(out.path.c_str(), &link) != 0) return errno == ENOENT ? Refusal{} : from_errno(errno);
    if (!S_ISLNK(link.st_mode)) return {};
    const Split where = split(out.path);
    struct stat folder;
    if (::stat(where.dir.c_str(), &folder) != 0) return from_errno(errno);
    if (!owner_may_be_used(link, folder)) return {EACCES, kNotFollowed};
    std::string target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : PATH_MAX), '\0');
    const ssize_t n = ::readlink(out.path.c_str(), target.data(), target.size());
    if (n < 0) return from_errno(errno);
    target.resize(static_cast<std::size_t>(n));
    std::string next = target.starts_with('/') ? target : where.dir + "/" + target;
    // A link whose text names no file ("pipe:[12]", "/tmp/x (deleted)")
    // that the kernel still opens is one of its own: open through it.
    struct stat through, named;
    if (::stat(out.path.c_str(), &through) == 0 && ::lstat(next.c_str(), &named) != 0 && errno == ENOENT) {
      out.through_kernel = true;
      return {};
    }
    out.path = std::move(next);
  }
  return from_errno(ELOOP);
}

bool ReplacedFile::fail(const Refusal& why) {
  error_ = describe(shown_, why);
  why_ = why;
  if (why_.reason.empty()) why_.reason = msg::reason(why.err);
  discard();
  return false;
}

bool ReplacedFile::open(const std::string& path, mode_t create_mode) {
  discard();
  shown_ = path;
  error_.clear();
  why_ = {};
  Resolved resolved;
  if (Refusal why = resolve_links(path, resolved)) return fail(why);
  if (resolved.through_kernel) return open_through_kernel(resolved.path);
  Split where = split(resolved.path);
  if (where.name.empty()) return fail(from_errno(EISDIR));
  if (where.name.size() > NAME_MAX) return fail(from_errno(ENAMETOOLONG));
  UniqueFd dir(::open(where.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(from_errno(errno));

  struct stat old;
  if (::fstatat(dir.get(), where.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return fail(from_errno(errno));
    return open_beside(dir.release(), where.name, nullptr, create_mode, true);
  }
  if (S_ISLNK(old.st_mode)) return fail({ELOOP, kChanged});
  if (S_ISDIR(old.st_mode)) return fail(from_errno(EISDIR));
  if (Refusal why = writable_in(old, dir.get())) return fail(why);
  if (S_ISREG(old.st_mode)) {
    // Renaming over a file needs only the folder's permission; a file the
    // user may not write stays unwritten, as it would for a plain open.
    if (::faccessat(dir.get(), where.name.c_str(), W_OK, AT_EACCESS) != 0) return fail(from_errno(errno));
    return open_beside(dir.release(), where.name, &old, create_mode, true);
  }
  // A device or a FIFO: written into as it is.
  fd_.reset(::openat(dir.get(), where.name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd_) return fail(from_errno(errno));
  // What was opened may have been put there since the check: the same rule
  // on it, before a byte is written.
  struct stat opened;
  if (::fstat(fd_.get(), &opened) != 0) return fail(from_errno(errno));
  if (Refusal why = writable_in(opened, dir.get())) return fail(why);
  dir_ = std::move(dir);
  name_ = where.name;
  direct_ = open_ = true;
  return true;
}

bool ReplacedFile::open_through_kernel(const std::string& link) {
  // Nothing to rename over: what the link opens is written into as it is
  // (a regular file behind it emptied first, as a shell would).
  fd_.reset(::open(link.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd_) return fail(from_errno(errno));
  struct stat st;
  if (::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_.get(), 0) != 0)
    return fail(from_errno(errno));
  direct_ = open_ = true;
  return true;
}

bool ReplacedFile::open_in(int dir, const std::string& name, const std::string& shown,
                           mode_t create_mode, bool keep_owner) {
  discard();
  shown_ = shown;
  error_.clear();
  why_ = {};
  if (name.empty() || name.find('/') != std::string::npos) return fail(from_errno(EINVAL));
  if (name.size() > NAME_MAX) return fail(from_errno(ENAMETOOLONG));
  UniqueFd own(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!own) return fail(from_errno(errno));
  struct stat old;
  if (::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return fail(from_errno(errno));
    return open_beside(own.release(), name, nullptr, create_mode, keep_owner);
  }
  if (S_ISLNK(old.st_mode)) return fail({ELOOP, "a symbolic link is not followed here"});
  if (S_ISDIR(old.st_mode)) return fail(from_errno(EISDIR));
  if (!S_ISREG(old.st_mode)) return fail({EINVAL, "not a regular file"});
  if (Refusal why = writable_in(old, dir)) return fail(why);
  if (::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0) return fail(from_errno(errno));
  return open_beside(own.release(), name, &old, create_mode, keep_owner);
}

bool ReplacedFile::open_beside(int dir_fd, const std::string& name, const struct stat* old,
                               mode_t create_mode, bool keep_owner) {
  dir_.reset(dir_fd);
  name_ = name;
  // Unnamed first: nothing is left behind whatever happens to the process.
  // A replaced file's new copy starts private and takes the old bits.
  const mode_t first_mode = old ? 0600 : create_mode;
  fd_.reset(::openat(dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, first_mode));
  if (!fd_) {
    const int err = errno;
    if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) return fail(from_errno(err));
    remove_stale_temporaries(dir_.get());
    int attempt = 0;
    do {
      temp_name_ = temp_name(name);
      fd_.reset(::openat(dir_.get(), temp_name_.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, first_mode));
    } while (!fd_ && errno == EEXIST && ++attempt < 100);
    if (!fd_) {
      const int e = errno;
      temp_name_.clear();
      return fail(from_errno(e));
    }
  }
  if (old && keep_owner) {
    take_over_attributes(fd_.get(), *old, create_mode);
  } else if (old) {
    ::fchmod(fd_.get(), old->st_mode & 0777 & create_mode);
  }
  open_ = true;
  return true;
}

bool ReplacedFile::commit() {
  if (!open_) return false;
  if (direct_) {
    const bool closed = fd_.reset();
    const int err = errno;
    open_ = false;
    dir_.reset();
    if (!closed) return fail(from_errno(err));
    return true;
  }
  if (temp_name_.empty()) {
    // An unnamed file gets a name beside the target, then takes its place:
    // a link cannot replace a file, a rename can.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
    int attempt = 0, linked;
    do {
      temp_name_ = temp_name(name_);
      linked = ::linkat(AT_FDCWD, proc.c_str(), dir_.get(), temp_name_.c_str(), AT_SYMLINK_FOLLOW);
      if (linked != 0 && errno == ENOENT)
        linked = ::linkat(fd_.get(), "", dir_.get(), temp_name_.c_str(), AT_EMPTY_PATH);
    } while (linked != 0 && errno == EEXIST && ++attempt < 100);
    if (linked != 0) {
      const int err = errno;
      temp_name_.clear();
      return fail(from_errno(err));
    }
  }
  if (!fd_.reset()) return fail(from_errno(errno));  // a late write failure
  if (::renameat(dir_.get(), temp_name_.c_str(), dir_.get(), name_.c_str()) != 0)
    return fail(from_errno(errno));
  temp_name_.clear();
  open_ = false;
  dir_.reset();
  return true;
}

void ReplacedFile::discard() {
  fd_.reset();
  if (!temp_name_.empty() && dir_) ::unlinkat(dir_.get(), temp_name_.c_str(), 0);
  temp_name_.clear();
  dir_.reset();
  open_ = direct_ = false;
}

Refusal open_in_place(const std::string& path, InPlaceMode mode, InPlaceFile& out) {
  out = {};
  Resolved resolved;
  if (Refusal why = resolve_links(path, resolved)) return why;
  const std::string& target = resolved.path;
  const Split where = split(target);
  if (where.name.empty()) return from_errno(EISDIR);
  struct stat st, folder;
  const bool exists = resolved.through_kernel ? ::stat(target.c_str(), &st) == 0 : ::lstat(target.c_str(), &st) == 0;
  const bool special = exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
  // The descriptor behind a kernel's link is the process's own.
  const bool in_folder = !resolved.through_kernel && ::stat(where.dir.c_str(), &folder) == 0;
  if (exists && in_folder)
    if (Refusal why = writable_in(st, folder)) return why;
  // O_NOFOLLOW: a link planted after the check above is not followed (a
  // link the kernel resolves itself is opened through).
  int flags = O_CREAT | O_NOCTTY | O_CLOEXEC | (resolved.through_kernel ? 0 : O_NOFOLLOW);
  if (mode == InPlaceMode::append) flags |= O_APPEND;
  // A regular file is opened for reading too, so that an append can look at
  // how the file ends.
  UniqueFd fd(::open(target.c_str(), flags | (special ? O_WRONLY : O_RDWR), 0666));
  if (!fd && errno == EACCES && !special) fd.reset(::open(target.c_str(), flags | O_WRONLY, 0666));
  if (!fd) return errno == ELOOP ? Refusal{ELOOP, kChanged} : from_errno(errno);
  if (::fstat(fd.get(), &st) != 0) return from_errno(errno);
  if (S_ISDIR(st.st_mode)) return from_errno(EISDIR);
  // What was opened may have been put there since the check: the same rule
  // on it, before it is locked, emptied or written.
  if (in_folder)
    if (Refusal why = writable_in(st, folder)) return why;
  out.regular = S_ISREG(st.st_mode);
  if (out.regular) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
      return errno == EWOULDBLOCK ? Refusal{EWOULDBLOCK, kInUse} : from_errno(errno);
    if (mode == InPlaceMode::truncate && ::ftruncate(fd.get(), 0) != 0) return from_errno(errno);
  }
  out.fd = std::move(fd);
  return {};
}

Refusal check_in_place(const std::string& path) {
  Resolved resolved;
  if (Refusal why = resolve_links(path, resolved)) return why;
  if (resolved.through_kernel) return {};  // the process's own descriptor
  const Split where = split(resolved.path);
  if (where.name.empty()) return from_errno(EISDIR);
  if (where.name.size() > NAME_MAX) return from_errno(ENAMETOOLONG);
  struct stat st, folder;
  if (::lstat(resolved.path.c_str(), &st) != 0) {
    if (errno != ENOENT) return from_errno(errno);
    // Missing: it is made in a folder the user may write into.
    if (::stat(where.dir.c_str(), &folder) != 0) return from_errno(errno);
    if (!S_ISDIR(folder.st_mode)) return from_errno(ENOTDIR);
    if (::faccessat(AT_FDCWD, where.dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return from_errno(errno);
    return {};
  }
  if (S_ISDIR(st.st_mode)) return from_errno(EISDIR);
  if (::stat(where.dir.c_str(), &folder) != 0) return from_errno(errno);
  if (Refusal why = writable_in(st, folder)) return why;
  if (::faccessat(AT_FDCWD, resolved.path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
    return from_errno(errno);
  if (!S_ISREG(st.st_mode)) return {};
  // A shared lock, let go at once, tells a writer that holds the file
  // without keeping one from it.
  UniqueFd probe(::open(resolved.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (probe && ::flock(probe.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return {EWOULDBLOCK, kInUse};
  return {};
}

Refusal lock_for_reading(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return from_errno(errno);
  if (!S_ISREG(st.st_mode)) return {};
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return {};
  if (errno == EWOULDBLOCK) return {EWOULDBLOCK, kBeingWritten};
  return from_errno(errno);
}

Refusal open_list(const std::string& path, UniqueFd& fd) {
  fd.reset(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd) return from_errno(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    const int err = errno;
    fd.reset();
    return from_errno(err);
  }
  Refusal why;
  if (S_ISDIR(st.st_mode)) why = from_errno(EISDIR);
  if (S_ISCHR(st.st_mode)) why = {EINVAL, kDeviceIsNoList};
  if (why) fd.reset();
  return why;
}

Refusal open_for_reading(const std::string& path, UniqueFd& fd) {
  if (Refusal why = open_list(path, fd)) return why;
  Refusal busy = lock_for_reading(fd.get());
  if (busy) fd.reset();
  return busy;
}

bool BufferedReplacedFile::open(const std::string& path) {
  discard();
  error_.clear();
  if (!file_.open(path)) {
    error_ = file_.error();
    return false;
  }
  out_.attach(file_.fd(), path);
  return true;
}

bool BufferedReplacedFile::commit() {
  if (!out_.is_open()) return false;
  if (!out_.close()) {
    error_ = out_.error();
  } else if (!file_.commit()) {
    error_ = file_.error();
  } else {
    return true;
  }
  discard();
  return false;
}

void BufferedReplacedFile::discard() {
  out_.close();
  file_.discard();
}

}  // namespace gk::output
