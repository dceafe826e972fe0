#pragma once
// Inputs that are read more than once. A regular file can be read again; a
// pipe, a FIFO or a device gives its bytes once, so a second reader (the job
// after the tool counted its words, say) would find it empty. Such an input
// is read once into a private file that nobody else can open and that is
// gone with the process, whatever ends it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace gk::cli {

// An unnamed file in $TMPDIR (or /tmp), mode 0600. Other code of the
// process, the library's jobs included, opens it by path() as often as it
// likes; it disappears when the last descriptor closes.
class PrivateFile {
 public:
  // A Failure when no such file can be made.
  PrivateFile();
  PrivateFile(PrivateFile&&) = default;
  PrivateFile& operator=(PrivateFile&&) = default;

  // Appends bytes; a Failure naming the folder when the disk refuses them.
  void write(const void* data, std::size_t size);
  void write(std::string_view text) { write(text.data(), text.size()); }
  // "/proc/self/fd/N": opens the file afresh, from its start.
  std::string path() const;

 private:
  UniqueFd fd_;
  std::string folder_;
};

// A regular file (or a path that cannot be looked at, which its reader will
// report in its own words) as it is; a pipe or FIFO copied once into a
// PrivateFile. A character device (/dev/zero, a terminal) is refused: its
// bytes may never end, and no reader stops on its own.
class InputFile {
 public:
  // A Failure naming path when it is a character device, or a copy is due
  // and cannot be made or read, or the copy meets a field (a run of bytes
  // without ',' or line feed) longer than longest_field: no reader takes
  // such a field, so the stream is read no further.
  explicit InputFile(const std::string& path, std::size_t longest_field = SIZE_MAX);

  // What to open: the user's path, or the private copy's.
  std::string path() const { return copy_ ? copy_->path() : shown_; }
  // The path the user gave, for messages.
  const std::string& shown() const { return shown_; }

 private:
  std::string shown_;
  std::optional<PrivateFile> copy_;
};

// A folder of the tool's own in $TMPDIR (or /tmp), mode 0700, for an output
// that a job writes by path while the user asked for standard output.
// Removed with what it holds when it goes, or when an interrupt ends the
// tool.
class PrivateFolder {
 public:
  PrivateFolder();  // a Failure when it cannot be made
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  // The path of name inside it.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::unique_ptr<class InterruptCleanup> on_interrupt_;
};

// Reads fd to its end, handing each chunk read to chunk, which returns false
// to stop there; false with errno set when a read fails.
bool read_chunks(int fd, const std::function<bool(const char* data, std::size_t size)>& chunk);

// Copies the file at path to standard output; a Failure naming what failed.
void copy_to_standard_output(const std::string& path);

// True when path names something other than a regular file (or a link to
// one), which gives its bytes only once.
bool read_only_once(const std::string& path);

// A Failure naming path when it is a character device, whose bytes may
// never end: the tool reads no such input.
void refuse_character_device(const std::string& path);

}  // namespace gk::cli
