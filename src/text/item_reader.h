#pragma once
// Reader of comma-terminated lists (stop-word lists, vocabularies, corpus
// files). An item is every byte up to the next comma, the comma consumed; a
// last item that runs into the end of the file counts too. Items are handed
// out as views into the caller's buffer, valid until the next call.

#include <cstddef>
#include <span>
#include <string_view>

namespace gk::text {

class ItemReader {
 public:
  // What an empty item (a comma right after another, or at the very start)
  // does. ends_list: the list ends there and every later read yields nothing,
  // the behaviour every job relies on. skipped: it is passed over.
  enum class EmptyItem { ends_list, skipped };

  struct Item {
    std::string_view text;
    // The item filled the whole buffer (it has at least the buffer's size):
    // text holds its first bytes and the rest up to its comma is skipped.
    bool truncated = false;
  };

  // Does not own fd. Items shorter than the buffer are handed out whole.
  ItemReader(int fd, std::span<char> buffer, EmptyItem empty = EmptyItem::ends_list)
      : fd_(fd), buf_(buffer.data()), cap_(buffer.size()), empty_(empty) {}

  // False when the file yields no further item.
  bool next(Item& item);
  // A read() failed (the list then ended early); read_error() is its errno.
  bool read_failed() const { return read_error_ != 0; }
  int read_error() const { return read_error_; }

 private:
  bool refill();
  bool skip_rest_of_item();

  int fd_;
  char* buf_;
  std::size_t cap_;
  EmptyItem empty_;
  std::size_t pos_ = 0, end_ = 0;  // the unread bytes are buf_[pos_, end_)
  // eof_: read() has returned 0 or failed; no more bytes will come.
  // stopped_: the list has ended (end of file, an empty item that ends it,
  //   or a read error); next() yields nothing from then on.
  // skipping_: the last item filled the buffer and was handed out cut; the
  //   rest of it, up to its comma, is still to be passed over.
  bool eof_ = false, stopped_ = false, skipping_ = false;
  int read_error_ = 0;
};

}  // namespace gk::text
