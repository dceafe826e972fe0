#pragma once
// A full disk for tests that write into a device: a node of the kernel's
// "full" driver that the test makes in a scratch folder of its own, on which
// every write fails with ENOSPC. The machine's own /dev/full is never named:
// a fault that replaced or removed the device would then take only the
// test's node with it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace gk::testing {

// Makes a node of the full device at path, which must not exist yet. "" when
// it is there and opens for writing; else why this run cannot have one, for
// the test to skip with: mknod is refused (an unprivileged run), or devices
// do not open in that folder (a filesystem mounted nodev, a container's
// device policy). Any other error is the test's own and fails it.
inline std::string make_full_device(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NODEV))
    return "no device opens in " + folder + ": its filesystem is mounted nodev";
  if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
    const std::string reason = std::strerror(errno);
    if (errno == EPERM) return "mknod is not permitted in this run (unprivileged): " + reason;
    ADD_FAILURE() << "mknod " << path << ": " << reason;
    return "mknod " + path + ": " + reason;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    ::unlink(path.c_str());
    const std::string reason = "the device node " + path + " does not open: " + std::strerror(err);
    if (err == EACCES || err == EPERM) return reason + " (a nodev mount or a device policy)";
    ADD_FAILURE() << reason;
    return reason;
  }
  ::close(fd);
  return "";
}

// A full device at path() in a folder of its own, removed with it. A test
// checks made() first and skips with why_not() when the run cannot have one.
class FullDevice {
 public:
  FullDevice() : path_(folder_ / "full"), why_not_(make_full_device(path_)) {}

  bool made() const { return why_not_.empty(); }
  const std::string& path() const { return path_; }
  const std::string& why_not() const { return why_not_; }

 private:
  TempDir folder_;
  std::string path_, why_not_;
};

}  // namespace gk::testing
