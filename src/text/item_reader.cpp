#include "text/item_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <string>

#include "common/message.h"

namespace gk::text {

bool ItemReader::refill() {
  if (eof_) return false;
  if (pos_ > 0) {  // keep the unread tail at the front
    std::memmove(buf_, buf_ + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  while (end_ < cap_) {
    ssize_t n = ::read(fd_, buf_ + end_, cap_ - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error_ = errno != 0 ? errno : EIO;
    eof_ = true;
    return false;
  }
  return false;
}

bool ItemReader::skip_rest_of_item() {
  for (;;) {
    auto* comma = static_cast<char*>(std::memchr(buf_ + pos_, ',', end_ - pos_));
    if (comma) {
      pos_ = static_cast<std::size_t>(comma - buf_) + 1;
      skipping_ = false;
      return true;
    }
    pos_ = end_;
    if (!refill()) return false;
  }
}

bool ItemReader::next_general(Item& item) {
  if (stopped_) return false;
  if (skipping_ && !skip_rest_of_item()) {
    stopped_ = true;
    return false;
  }
  for (;;) {
    if (pos_ == end_ && !refill()) {
      stopped_ = true;
      return false;
    }
    if (buf_[pos_] != ',') break;
    if (empty_ == EmptyItem::ends_list) {
      stopped_ = true;
      return false;
    }
    ++pos_;
  }
  std::size_t scanned = pos_;
  for (;;) {
    auto* comma = static_cast<char*>(std::memchr(buf_ + scanned, ',', end_ - scanned));
    if (comma) {
      item.text = std::string_view(buf_ + pos_, static_cast<std::size_t>(comma - buf_) - pos_);
      item.truncated = false;
      pos_ = static_cast<std::size_t>(comma - buf_) + 1;
      return true;
    }
    std::size_t have = end_ - pos_;
    if (have == cap_) {  // longer than the whole buffer
      item.text = std::string_view(buf_, cap_);
      item.truncated = true;
      pos_ = end_;
      skipping_ = true;
      return true;
    }
    if (!refill()) {  // last item, no comma after it
      if (unterminated_ == Unterminated::dropped) {
        dropped_bytes_ = end_ - pos_;
        pos_ = end_;
        stopped_ = true;
        return false;
      }
      item.text = std::string_view(buf_ + pos_, end_ - pos_);
      item.truncated = false;
      pos_ = end_;
      return true;
    }
    scanned = pos_ + have;
  }
}

void note_unterminated(std::string_view job, std::string_view path, std::size_t bytes) {
  msg::note(msg::Stream::err, std::string(job) + ": note: " + msg::shown_path(path) + ": an unfinished last item (" +
                                  std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
                                  " after the last comma; its writer may have been cut short) was not counted");
}

}  // namespace gk::text
