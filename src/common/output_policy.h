#pragma once
// The one output policy for every file the library (and its tool) writes.
//
// - A symbolic link is followed only where the kernel's rule for sticky
//   folders (fs.protected_symlinks) would follow it: the link belongs to
//   the effective user, or to the owner of its folder, or the folder is not
//   both sticky and world-writable. Otherwise the output fails with a reason
//   and nothing is written. A followed link stays a link: its target is
//   written.
// - The same rule holds for what stands at the output in a sticky
//   world-writable folder (fs.protected_regular and fs.protected_fifos):
//   a regular file or FIFO that belongs neither to the effective user nor
//   to the folder's owner is not written, replaced or locked; the output
//   fails with a reason. (Another user may have put it there to read what
//   is written, or to own the result.)
// - An existing output that is not a regular file (a character device, a
//   FIFO, /dev/stdout) is written into directly, never renamed over or
//   removed.
// - A whole-file output (ReplacedFile) is written beside its target and
//   renamed over it when complete: a job that fails leaves the earlier file
//   as it was. The new file keeps the permission bits and, where the
//   process may, the owner of the file it replaces; a new file gets 0666
//   less the umask.
// - Nothing is removed that the job did not create. The file beside the
//   target is unnamed where the file system allows (O_TMPFILE), so a killed
//   job leaves nothing; elsewhere its name is recognised and a later job
//   removes it once the process that made it is gone.
// - A file written in place (InPlaceFile, the corpus files) is locked for
//   the writer (flock) before it is emptied: a second writer fails at once
//   and touches nothing.

#include <sys/types.h>

#include <string>

#include "common/output_file.h"
#include "common/unique_fd.h"

namespace gk::output {

// Why an output cannot be used: errno, or a reason of the policy's own.
struct Refusal {
  int err = 0;
  std::string reason;  // set for the policy's own refusals, else strerror(err)
  explicit operator bool() const { return err != 0; }
};

// "path: reason" of a refusal, for a message line.
std::string describe(const std::string& path, const Refusal& why);

// Where an output path leads once the link rule is applied.
struct Resolved {
  std::string path;  // the file to write: the last link's target, or the path itself
  // The last link is one the kernel resolves itself (/proc/self/fd/N behind
  // /dev/stdout: a pipe, a socket, an unnamed file): path names that link,
  // and the output is opened through it.
  bool through_kernel = false;
};

// Applies the link rule to the last component of path, and to each link it
// leads to.
Refusal resolve_links(const std::string& path, Resolved& out);

// A whole-file output: written beside its target, put in place by commit().
class ReplacedFile {
 public:
  ReplacedFile() = default;
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;
  ~ReplacedFile() { discard(); }

  // Opens the output for path. create_mode caps the permission bits: a new
  // file gets create_mode less the umask, a replaced file its old bits
  // within create_mode. False with error() set when the link rule refuses,
  // the path names a folder, or the file cannot be made.
  bool open(const std::string& path, mode_t create_mode = 0666);
  // As open, for name inside the folder dir (an O_PATH or O_DIRECTORY
  // descriptor): name holds no '/', and only a regular file or nothing may
  // stand there (a link: ELOOP, a device or a FIFO: EINVAL, each with a
  // reason; a folder: EISDIR). shown names the output in messages. keep_owner false: the new
  // file belongs to the process even when it replaces another user's.
  bool open_in(int dir, const std::string& name, const std::string& shown, mode_t create_mode,
               bool keep_owner = true);

  // The descriptor to write to; valid between open and commit/discard.
  int fd() const { return fd_.get(); }
  // True when the target is written directly (a device, a FIFO).
  bool direct() const { return direct_; }

  // Puts the file in place (direct outputs: closes it). False with error()
  // set when closing or renaming fails; the target is then as it was.
  bool commit();
  // Drops what was written (direct outputs: closes them, nothing removed).
  void discard();

  const std::string& error() const { return error_; }
  int error_code() const { return why_.err; }
  // The errno and reason behind error().
  const Refusal& refusal() const { return why_; }

 private:
  bool open_beside(int dir, const std::string& name, const struct stat* old, mode_t create_mode,
                   bool keep_owner);
  bool open_through_kernel(const std::string& link);
  bool fail(const Refusal& why);

  UniqueFd dir_, fd_;
  std::string name_;       // the target's name in dir_
  std::string temp_name_;  // a named file beside it; empty when unnamed
  std::string shown_;
  bool direct_ = false, open_ = false;
  std::string error_;
  Refusal why_;
};

// A ReplacedFile written through an OutputFile's buffer: what every writer
// of a whole text file (graph files, word lists) needs.
class BufferedReplacedFile {
 public:
  BufferedReplacedFile() = default;
  BufferedReplacedFile(const BufferedReplacedFile&) = delete;
  BufferedReplacedFile& operator=(const BufferedReplacedFile&) = delete;
  ~BufferedReplacedFile() { discard(); }

  // False with error() naming path and reason.
  bool open(const std::string& path);
  // The buffer to write to, between open and commit.
  OutputFile& out() { return out_; }
  // Flushes and puts the file in place; false with error() on failure, the
  // earlier file at path then left as it was.
  bool commit();
  // Drops what was written (also done by the destructor unless committed).
  void discard();
  const std::string& error() const { return error_; }

 private:
  OutputFile out_;
  ReplacedFile file_;
  std::string error_;
};

// A file written in place: created when missing, emptied (truncate) or
// added to (append). A regular file is locked for this writer first; a
// second writer on it fails with EWOULDBLOCK and a reason saying so. The
// returned descriptor holds the lock until it is closed.
struct InPlaceFile {
  UniqueFd fd;
  bool regular = false;
};
enum class InPlaceMode { truncate, append };
Refusal open_in_place(const std::string& path, InPlaceMode mode, InPlaceFile& out);

// An input list (stop-word list, vocabulary, corpus file, sample) opened
// for reading. A folder opens but cannot be read, so it is refused here
// (EISDIR), whether or not the job would read anything from it. A character
// device is refused too (EINVAL, with a reason): /dev/zero or a terminal may
// never end, and no list is one; pipes and FIFOs are read.
Refusal open_list(const std::string& path, UniqueFd& fd);
// Whether open_in_place could open path for writing, found without making,
// emptying or locking anything, so that a job can fail before slow work
// (a database read) rather than after it: the link rule, the name, the
// folder (it exists and, for a file that is missing, the user may make one
// in it), the file if it exists (no folder, the sticky rule, write
// permission, no writer holding it). A later open_in_place may still fail
// (another job starting meanwhile).
Refusal check_in_place(const std::string& path);

// For readers of files that a writer may hold (corpus files): a shared lock
// on fd, refused at once (EWOULDBLOCK, with a reason) while a writer holds
// it. Files other than regular ones are not locked.
Refusal lock_for_reading(int fd);
// A corpus file (or sample) opened for its reader: open_list's refusals,
// then lock_for_reading's.
Refusal open_for_reading(const std::string& path, UniqueFd& fd);

}  // namespace gk::output
