#include "common/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/message.h"

namespace gk {

void OutputFile::start(std::string path) {
  close();
  path_ = std::move(path);
  error_.clear();
  owned_ = true;
  piece_end_ = -1;
  // The buffer exists even when the open fails: later writes are dropped
  // at flush, and the caller learns of the failure from ok().
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize + kSlack);  // never read unwritten: not zeroed
  used_ = 0;
}

void OutputFile::attach(int fd, std::string path) {
  start(std::move(path));
  fd_.reset(fd);
  owned_ = false;
}

void OutputFile::adopt(UniqueFd fd, std::string path) {
  start(std::move(path));
  fd_ = std::move(fd);
}

void OutputFile::write_slow(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == kBufferSize && !flush()) return;
    std::size_t n = std::min(bytes.size(), kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

bool OutputFile::flush() {
  std::size_t done = 0;
  while (done < used_ && fd_ && ok()) {
    ssize_t n = ::write(fd_.get(), buffer_.get() + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (done < used_ && done > 0 && piece_end_ >= 0) cut_to_whole_piece(done);
  // After a failure the data is dropped: the caller is told and stops.
  used_ = 0;
  return ok();
}

void OutputFile::cut_to_whole_piece(std::size_t written) {
  // The buffer began at a piece's start, and written of its bytes reached
  // the file, which now ends there.
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;  // a FIFO cannot take them back
  const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
  if (end < static_cast<off_t>(written)) return;
  const void* last = ::memrchr(buffer_.get(), piece_end_, written);
  const std::size_t whole = last ? static_cast<std::size_t>(static_cast<const char*>(last) - buffer_.get()) + 1 : 0;
  // Should the cut fail, the write's failure is reported all the same.
  (void)::ftruncate(fd_.get(), end - static_cast<off_t>(written - whole));
}

bool OutputFile::close() {
  if (!fd_) return ok();
  flush();
  if (!owned_) {
    fd_.release();
    return ok();
  }
  if (!fd_.reset() && ok()) fail(errno);
  return ok();
}

void OutputFile::fail(int err) {
  if (!error_.empty()) return;
  error_ = msg::file_error(path_, err);
}

}  // namespace gk
