#pragma once
// The window pass of the graph jobs over one corpus file: every item within
// three places of a centre item is counted in the centre's row of the
// co-occurrence matrix.

#include <climits>
#include <cstddef>
#include <cstdint>

#include "graph/word_index.h"
#include "text/item_reader.h"

namespace gk::graph {

// A file's item limit never exceeds this, whatever the caller asks.
inline constexpr int64_t kItemLimitCap = 10'000'000;

// The items of one corpus file as vocabulary indices (-1: not a findable
// word), read through read_buffer() and looked up in place.
class IndexStream {
 public:
  // Reads at most `limit` items of fd, which it does not own.
  // A last item without its comma (a writer cut short) is no item.
  IndexStream(int fd, const WordIndex& vocabulary, int64_t limit)
      : reader_(fd, read_buffer(), text::ItemReader::EmptyItem::ends_list, text::ItemReader::Unterminated::dropped),
        vocabulary_(vocabulary),
        left_(limit > 0 ? limit : 0) {}

  // Fills out[0, n) with the next indices and returns how many it filled;
  // fewer than n once the file yields no more items (end of file, an empty
  // item) or the limit is reached.
  std::size_t read(int32_t* out, std::size_t n) {
    std::size_t got = 0;
    text::ItemReader::Item item;
    while (got < n && left_ > 0 && reader_.next(item)) {
      --left_;
      // An item that filled the buffer is longer than any word.
      out[got++] = item.truncated ? -1 : vocabulary_.find_in_buffer(item.text.data(), item.text.size());
    }
    if (got < n) left_ = 0;
    return got;
  }
  // Passes over the next n items without looking them up; how many it
  // passed (fewer once the file yields no more, as read()).
  std::size_t skip(int64_t n) {
    int64_t got = 0;
    text::ItemReader::Item item;
    while (got < n && left_ > 0 && reader_.next(item)) {
      --left_;
      ++got;
    }
    if (got < n) left_ = 0;
    return static_cast<std::size_t>(got);
  }
  int read_error() const { return reader_.read_error(); }
  std::size_t unterminated_bytes() const { return reader_.unterminated_bytes(); }

 private:
  text::ItemReader reader_;
  const WordIndex& vocabulary_;
  int64_t left_;
};

// Adds count (never negative) to a cell as that many of the pass's own +1s
// would: it stops at INT32_MAX. Counts of shares of a job's files, counted
// apart and added in with this, give the cells of the whole job.
inline void add_to_cell(int32_t& cell, int64_t count) {
  const int64_t room = int64_t{INT32_MAX} - cell;  // no sum that could overflow
  cell = count >= room ? INT32_MAX : static_cast<int32_t>(cell + count);
}

// One pass with item limit item_limit (capped at kItemLimitCap): items
// 0 .. N - 5 are the centres; item j is read when j < max(4, N - 3) and the
// file still yields items; a centre with index below row_limit gets 1 in
// its row for each read neighbour 1 to 3 places away that is a different
// findable word. Cells stop at INT32_MAX. The window starts empty, so nothing
// is counted across files. A last item without its comma is no item.
struct PassResult {
  int read_error = 0;                  // 0, or the errno of a read that failed
  std::size_t unterminated_bytes = 0;  // a last item without its comma, not counted
};
// A part of a pass: the centres p * C / parts .. (p + 1) * C / parts - 1 of
// the C = max(0, N - 4) the item limit gives, each with its neighbours as
// the whole pass counts them. The parts 0 .. parts - 1 of a file add up to
// its whole pass. The items before a part are read but not looked up.
struct PassPart {
  int64_t part = 0, parts = 1;
};
// Where a pass counts: the matrix graph, or the share block (share_block.h),
// whose cells wrap at 65536 and are noted aside.
enum class CountInto { matrix, share_block };
PassResult count_pass(int fd, int64_t item_limit, int32_t row_limit, const WordIndex& vocabulary,
                      PassPart part = {}, CountInto into = CountInto::matrix);

}  // namespace gk::graph
