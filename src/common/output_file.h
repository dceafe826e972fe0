#pragma once
// Buffered output file: one write() per full buffer, first error kept.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace gk {

class OutputFile {
 public:
  static constexpr std::size_t kBufferSize = 1 << 20;
  // Room after the buffer's end, so that a short piece is stored as one
  // 16-byte copy whatever its length.
  static constexpr std::size_t kSlack = 16;

  OutputFile() = default;
  OutputFile(OutputFile&&) = default;
  OutputFile& operator=(OutputFile&&) = default;
  ~OutputFile() { close(); }

  // Writes to fd, which stays the caller's (close() flushes, then lets go of
  // it); path names it in error().
  void attach(int fd, std::string path);
  // Writes to fd, which it owns from now on.
  void adopt(UniqueFd fd, std::string path);
  bool is_open() const { return static_cast<bool>(fd_); }
  // The file holds pieces that each end with the byte end (corpus items and
  // their comma), written with the write_whole forms: when a write stops
  // short (a full disk, a file size limit), a regular file is cut back to
  // the end of the last whole piece, so that no reader finds a cut one.
  // Until the next attach or adopt.
  void keep_whole_pieces(char end) { piece_end_ = static_cast<unsigned char>(end); }

  void write(std::string_view bytes) {
    if (kBufferSize - used_ < bytes.size()) {
      write_slow(bytes);
      return;
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void put(char c) {
    if (used_ == kBufferSize) flush();
    buffer_[used_++] = c;
  }
  void write_int(std::int64_t value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  // Whole pieces: bytes go to the kernel in one write() with what came
  // before, never split at a buffer boundary (a piece is at most the
  // buffer's size). A reader of a file cut short sees only whole pieces.
  void write_whole(std::string_view bytes) {
    if (kBufferSize - used_ < bytes.size()) flush();
    if (bytes.size() > kBufferSize) return write_slow(bytes);
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  // The piece bytes and then the byte end, as one whole piece.
  void write_whole(std::string_view bytes, char end) {
    if (kBufferSize - used_ <= bytes.size()) flush();
    if (bytes.size() >= kBufferSize) {
      write_slow(bytes);
      write_slow(std::string_view(&end, 1));
      return;
    }
    char* out = buffer_.get() + used_;
    std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = end;
    used_ += bytes.size() + 1;
  }
  // When keep is true, the same for a piece of at most 15 bytes at the start
  // of 16 readable bytes; else nothing. See put_short_if.
  void write_whole_short_if(const char* padded, std::size_t size, char end, bool keep) {
    if (kBufferSize - used_ <= size) flush();
    char* out = buffer_.get() + used_;
    used_ = static_cast<std::size_t>(put_short_if(out, padded, size, end, keep) - buffer_.get());
  }

  // Room for whole pieces of up to size bytes in all, written straight into
  // the buffer from the pointer returned (with the slack after them) and
  // taken by commit(); flushes first when they do not fit. nullptr when size
  // is more than the buffer holds.
  char* reserve(std::size_t size) {
    if (kBufferSize - used_ < size) flush();
    return size <= kBufferSize ? buffer_.get() + used_ : nullptr;
  }
  // Takes the pieces written from reserve()'s pointer up to end.
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.get()); }

  // Stores a piece of at most 15 bytes, the start of the 16 readable bytes
  // at padded, at out with end after it, in one fixed 16-byte copy and no
  // branch on keep; returns where the next piece goes: after this one when
  // keep is true, else out again (so that it is overwritten).
  static char* put_short_if(char* out, const char* padded, std::size_t size, char end, bool keep) {
    std::memcpy(out, padded, 16);
    out[size] = end;
    return out + (size + 1) * keep;
  }

  bool flush();
  // Flushes and closes; false when any write or the close failed.
  bool close();
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  void write_slow(std::string_view bytes);
  void fail(int err);
  void cut_to_whole_piece(std::size_t written);

  void start(std::string path);

  UniqueFd fd_;
  bool owned_ = true;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  int piece_end_ = -1;  // the byte that ends a piece; -1: no pieces kept whole
  std::string path_;
  std::string error_;
};

}  // namespace gk
