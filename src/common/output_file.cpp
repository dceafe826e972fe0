#include "common/output_file.h"

#include "common/message.h"

namespace gk {

void OutputFile::start(std::string path) {
  close();
  path_ = std::move(path);
  error_.clear();
  owned_ = true;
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
  // After a failure the data is dropped: the caller is told and stops.
  used_ = 0;
  return ok();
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
