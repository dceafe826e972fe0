#pragma once
// Owning file descriptor and system error text, shared by every subsystem
// that touches files.

#include <cerrno>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/message.h"

namespace gk {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Returns false when close() reports an error (a late write failure on
  // some file systems).
  bool reset(int fd = -1) {
    bool ok = true;
    if (fd_ >= 0) ok = ::close(fd_) == 0;
    fd_ = fd;
    return ok;
  }

 private:
  int fd_ = -1;
};

// "path: reason" for the current errno, the form every job reports.
inline std::string system_error_text(std::string_view path, int err = errno) {
  return msg::file_error(path, err);
}

// Opens an input list (vocabulary, corpus file, sample) for reading. A
// folder opens but cannot be read, so it fails here too (EISDIR), whether or
// not the job would read anything from it. On failure the result is empty
// and err holds the errno.
inline UniqueFd open_list_file(const char* path, int& err) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd) {
    err = errno;
  } else if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    err = EISDIR;
    fd.reset();
  }
  return fd;
}

}  // namespace gk
