#pragma once
// Reader of comma-terminated lists (stop-word lists, vocabularies, corpus
// files). An item is every byte up to the next comma, the comma consumed; a
// last item that runs into the end of the file counts too, unless the
// reader drops it (corpus files: a writer that was killed or stopped by a
// full disk leaves such a cut item). Items are handed out as views into the
// caller's buffer, valid until the next call.

#include <cstddef>
#include <span>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gk::text {

class ItemReader {
 public:
  // What an empty item (a comma right after another, or at the very start)
  // does. ends_list: the list ends there and every later read yields nothing,
  // the behaviour every job relies on. skipped: it is passed over.
  enum class EmptyItem { ends_list, skipped };
  // What a last item without its comma is. counted: an item like any other.
  // dropped: no item; unterminated_bytes() tells its size. One at least as
  // long as the buffer is handed out cut before its end is seen, so it
  // counts in either case.
  enum class Unterminated { counted, dropped };

  struct Item {
    std::string_view text;
    // The item filled the whole buffer (it has at least the buffer's size):
    // text holds its first bytes and the rest up to its comma is skipped.
    bool truncated = false;
  };

  // Does not own fd. Items shorter than the buffer are handed out whole.
  ItemReader(int fd, std::span<char> buffer, EmptyItem empty = EmptyItem::ends_list,
             Unterminated unterminated = Unterminated::counted)
      : fd_(fd), buf_(buffer.data()), cap_(buffer.size()), empty_(empty), unterminated_(unterminated) {}

  // False when the file yields no further item.
  bool next(Item& item) {
#if defined(__SSE2__)
    // Most items are short words whose comma lies in the next 16 bytes: they
    // are handed out here, without a call; the rest (an empty item, a long
    // one, the end of the buffer) take the general path.
    if (end_ - pos_ >= 16 && !stopped_ && !skipping_) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf_ + pos_));
      const auto commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(','))));
      if (commas != 0 && (commas & 1u) == 0) {
        const auto n = static_cast<std::size_t>(__builtin_ctz(commas));
        item.text = std::string_view(buf_ + pos_, n);
        item.truncated = false;
        pos_ += n + 1;
        return true;
      }
    }
#endif
    return next_general(item);
  }
  // A read() failed (the list then ended early); read_error() is its errno.
  bool read_failed() const { return read_error_ != 0; }
  int read_error() const { return read_error_; }
  // The bytes of a last item without its comma that was dropped; 0 when
  // there was none (or the list has not been read to its end).
  std::size_t unterminated_bytes() const { return dropped_bytes_; }

 private:
  bool next_general(Item& item);
  bool refill();
  bool skip_rest_of_item();

  int fd_;
  char* buf_;
  std::size_t cap_;
  EmptyItem empty_;
  Unterminated unterminated_;
  std::size_t dropped_bytes_ = 0;
  std::size_t pos_ = 0, end_ = 0;  // the unread bytes are buf_[pos_, end_)
  // eof_: read() has returned 0 or failed; no more bytes will come.
  // stopped_: the list has ended (end of file, an empty item that ends it,
  //   or a read error); next() yields nothing from then on.
  // skipping_: the last item filled the buffer and was handed out cut; the
  //   rest of it, up to its comma, is still to be passed over.
  bool eof_ = false, stopped_ = false, skipping_ = false;
  int read_error_ = 0;
};

// The note of a job that dropped a last item without its comma from the
// list at path (one line on standard error, no failure):
//   <job>: note: <path>: an unfinished last item (<bytes> bytes after the
//   last comma; its writer may have been cut short) was not counted
void note_unterminated(std::string_view job, std::string_view path, std::size_t bytes);

}  // namespace gk::text
