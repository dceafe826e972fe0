/*
 * Gives jobs that read or write by path something they can open when the user named a pipe or
 * standard output. InputFile copies a one-time stream into a PrivateFile and then hands out the
 * copy's path; PrivateFolder holds outputs until copy_to_standard_output sends them on. Both
 * copying directions run through read_chunks. Failures of the system calls become Failure
 * exceptions that name the path or folder.
 */
#include "frame/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "frame/cli.h"
#include "frame/interrupt.h"
#include "common/message.h"
#include "frame/tool_output.h"

namespace gk::cli {

namespace {

// An empty TMPDIR counts as unset.
std::string temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

}  // namespace

PrivateFile::PrivateFile() : folder_(temp_folder()) {
  fd_.reset(::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd_) return;
  // File systems without unnamed files: a named one, unlinked at once.
  std::string name = folder_ + "/graph-korvish.XXXXXX";
  // mkostemp replaces the X's in name's own buffer, so the unlink below removes the file actually
  // made; the open descriptor keeps its bytes reachable.
  fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd_) throw Failure("a private temporary file in " + system_error_text(folder_));
  ::unlink(name.c_str());
}

void PrivateFile::write(const void* data, std::size_t size) {
  if (!write_all(fd_.get(), data, size))
    throw Failure("a private temporary file in " + system_error_text(folder_));
}

// Each open through this path has its own position, so readers do not disturb one another or the
// place where write() appends. It holds only while fd_ is open, and "self" means it is for this
// process.
std::string PrivateFile::path() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

PrivateFolder::PrivateFolder() {
  std::string pattern = temp_folder() + "/graph-korvish.XXXXXX";
  if (!::mkdtemp(pattern.data())) throw Failure("a private folder in " + system_error_text(temp_folder()));
  path_ = pattern;
  // The path is copied into the function, which runs on the watcher thread and so needs nothing
  // from this object.
  on_interrupt_ = std::make_unique<InterruptCleanup>([path = path_] {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  });
}

PrivateFolder::~PrivateFolder() {
  // Unregisters first. This waits for the registry's mutex, which an interrupt holds until the
  // process ends, so the two removals never run side by side.
  on_interrupt_.reset();
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool read_chunks(int fd, const std::function<bool(const char* data, std::size_t size)>& chunk) {
  static constexpr std::size_t kChunk = 1 << 16;
  auto buffer = std::make_unique<char[]>(kChunk);
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), kChunk);
    // A signal that arrives before any byte was read is no error; the read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of input and a stop asked for by chunk both give true, so false means a failed read
    // alone.
    if (n == 0 || !chunk(buffer.get(), static_cast<std::size_t>(n))) return true;
  }
}

void copy_to_standard_output(const std::string& path) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throw Failure(system_error_text(path));
  check_standard_output();  // what was printed before comes first
  // Write errors leave as exceptions from inside the function, so a false result can only concern
  // the input file.
  const bool read = read_chunks(in.get(), [](const char* data, std::size_t size) {
    if (write_all(STDOUT_FILENO, data, size)) return true;
    if (errno == EPIPE) throw StandardOutputClosed();
    throw Failure("standard output: " + msg::reason(errno));
  });
  if (!read) throw Failure(system_error_text(path));
}

bool read_only_once(const std::string& path) {
  struct stat st {};
  // stat follows links. A path it cannot look at gives false, as does a folder, so both are left
  // for the later reader to report.
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

void refuse_character_device(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
    throw Failure(msg::shown_path(path) +
                  ": a character device, whose bytes may never end: give a file, a pipe or a FIFO");
}

InputFile::InputFile(const std::string& path, std::size_t longest_field) : shown_(path) {
  if (!read_only_once(path)) return;
  refuse_character_device(path);
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throw Failure(system_error_text(path));
  PrivateFile copy;
  // Lives outside the chunk function so that a field split over two chunks is counted whole. With
  // longest_field 3, "ab,abcd" goes 1, 2, 0, 1, 2, 3 and throws at 4.
  std::size_t run = 0;  // bytes of the field being copied so far
  const bool read = read_chunks(in.get(), [&](const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == ',' || data[i] == '\n') {
        run = 0;
      } else if (++run > longest_field) {
        throw Failure(msg::shown_path(path) + ": a field longer than " + std::to_string(longest_field) +
                      " bytes, which no reader takes: read no further");
      }
    }
    // Written after the scan, so a chunk with a field that is too long is not copied.
    copy.write(data, size);
    return true;
  });
  if (!read) throw Failure(system_error_text(path));
  // Set only once the whole stream has been copied; from here path() gives the copy instead of the
  // user's path.
  copy_ = std::move(copy);
}

}  // namespace gk::cli
