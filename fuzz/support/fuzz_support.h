#pragma once
// Small pieces shared by the fuzz targets: a check that fails the run with a
// message (libFuzzer then keeps the input), a scratch folder for the process,
// and input files that need no folder at all. File helpers: write_file and
// read_file of tests/support/temp_dir.h.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "support/temp_dir.h"

// Aborts with the failed condition and a message: a crash to libFuzzer.
#define FUZZ_CHECK(cond, ...)                                                  \
  do {                                                                         \
    if (!(cond)) {                                                             \
      std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                       \
      std::fputc('\n', stderr);                                                \
      std::abort();                                                            \
    }                                                                          \
  } while (0)

namespace gk::fuzz {

// A folder of this process under the temporary folder, removed at exit.
inline const std::filesystem::path& scratch_dir() {
  static gk::testing::TempDir dir;
  return dir.path();
}

// An anonymous in-memory file holding bytes, opened by path() like any file.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("gk-fuzz", MFD_CLOEXEC)) {
    FUZZ_CHECK(fd_, "memfd_create failed");
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
      FUZZ_CHECK(n > 0, "write to memfd failed");
      done += static_cast<std::size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_.get());
  }
  const std::string& path() const { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

}  // namespace gk::fuzz
