// ItemReader over scripted reads (short reads, EINTR, a read error at a
// chosen offset), several buffer sizes and both treatments of a last item
// without its comma, against a plain reference reader that sees the whole
// content at once.
//
// Input (fuzz/support/fuzz_input.h): booleans "empty items skipped", "EINTR
// on every third read" and "a read error"; the largest read size (a byte,
// 0: no limit); the error offset (two bytes, modulo the content size + 1);
// the rest, the file content.

#include <sys/types.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/fuzz_input.h"
#include "support/fuzz_support.h"
#include "text/item_reader.h"

using gk::text::ItemReader;

namespace {

struct ScriptedFile {
  int fd = -1;  // reads of this descriptor are served from here
  std::string_view content;
  std::size_t pos = 0;
  std::size_t fail_at = std::string_view::npos;
  std::size_t max_read = 0;
  bool eintr = false;
  unsigned calls = 0;
  bool finished = false;  // the reader said it has no further item
  unsigned calls_after_finish = 0;
};
ScriptedFile script;

struct Expected {
  std::vector<std::pair<std::string, bool>> items;  // text, truncated
  bool read_failed = false;
  std::size_t dropped = 0;  // bytes of a last item without its comma, dropped
};

// content is what could be read before the error, if any.
Expected reference(std::string_view content, std::size_t cap, bool skip_empty, bool error_after, bool drop) {
  Expected e;
  std::size_t pos = 0;
  for (;;) {
    if (pos == content.size()) {
      e.read_failed = error_after;
      return e;
    }
    std::size_t comma = content.find(',', pos);
    std::size_t end = comma == std::string_view::npos ? content.size() : comma;
    std::string_view item = content.substr(pos, end - pos);
    pos = comma == std::string_view::npos ? content.size() : comma + 1;
    if (item.empty()) {
      if (skip_empty) continue;
      return e;  // the list ends; nothing further is read
    }
    if (item.size() >= cap)
      e.items.emplace_back(std::string(item.substr(0, cap)), true);
    else if (drop && comma == std::string_view::npos)
      e.dropped = item.size();
    else
      e.items.emplace_back(std::string(item), false);
  }
}

}  // namespace

extern "C" ssize_t __real_read(int fd, void* buf, size_t n);

extern "C" ssize_t __wrap_read(int fd, void* buf, size_t n) {
  if (fd != script.fd || fd < 0) return __real_read(fd, buf, n);
  ++script.calls;
  if (script.finished) ++script.calls_after_finish;
  if (script.eintr && script.calls % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  if (script.pos >= script.fail_at) {
    errno = EIO;
    return -1;
  }
  const std::size_t end = std::min(script.content.size(), script.fail_at);
  std::size_t chunk = std::min(n, end - script.pos);
  if (script.max_read) chunk = std::min(chunk, 1 + (script.calls * 7) % script.max_read);
  std::memcpy(buf, script.content.data() + script.pos, chunk);
  script.pos += chunk;
  return static_cast<ssize_t>(chunk);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(null_fd >= 0, "cannot open /dev/null");

  gk::fuzz::FuzzInput in(data, size);
  const bool skip_empty = in.boolean();
  const bool eintr = in.boolean();
  const bool fail = in.boolean();
  const std::size_t max_read = in.byte();
  const std::size_t error_offset = in.integer<std::size_t>(0, UINT16_MAX);
  const std::string_view content = in.rest();
  const std::size_t fail_at = fail ? error_offset % (content.size() + 1) : std::string_view::npos;

  for (bool drop : {false, true})
  for (std::size_t cap : {1u, 2u, 3u, 5u, 8u, 13u, 64u, 4096u}) {
    script = ScriptedFile{};
    script.fd = null_fd;
    script.content = content;
    script.fail_at = fail_at;
    script.max_read = max_read;
    script.eintr = eintr;

    const Expected want =
        reference(content.substr(0, std::min(fail_at, content.size())), cap, skip_empty, fail, drop);
    // Exactly the buffer's size, so that ASan sees any byte past it.
    auto buffer = std::make_unique<char[]>(cap);
    ItemReader reader(null_fd, std::span<char>(buffer.get(), cap),
                      skip_empty ? ItemReader::EmptyItem::skipped : ItemReader::EmptyItem::ends_list,
                      drop ? ItemReader::Unterminated::dropped : ItemReader::Unterminated::counted);
    ItemReader::Item item;
    std::size_t got = 0;
    while (reader.next(item)) {
      FUZZ_CHECK(got < want.items.size(), "cap %zu: item %zu beyond the reference's %zu", cap, got,
                 want.items.size());
      FUZZ_CHECK(item.text.data() >= buffer.get() && item.text.data() + item.text.size() <= buffer.get() + cap,
                 "cap %zu: item %zu lies outside the buffer", cap, got);
      FUZZ_CHECK(item.text == want.items[got].first && item.truncated == want.items[got].second,
                 "cap %zu: item %zu is '%.*s' (truncated %d), reference '%s' (%d)", cap, got,
                 static_cast<int>(item.text.size()), item.text.data(), item.truncated,
                 want.items[got].first.c_str(), want.items[got].second);
      ++got;
    }
    FUZZ_CHECK(got == want.items.size(), "cap %zu: %zu items, reference %zu", cap, got, want.items.size());
    FUZZ_CHECK(reader.read_failed() == want.read_failed, "cap %zu: read_failed %d, reference %d", cap,
               reader.read_failed(), want.read_failed);
    if (want.read_failed) FUZZ_CHECK(reader.read_error() == EIO, "cap %zu: errno %d", cap, reader.read_error());
    FUZZ_CHECK(reader.unterminated_bytes() == want.dropped, "cap %zu: %zu bytes dropped, reference %zu", cap,
               reader.unterminated_bytes(), want.dropped);
    script.finished = true;
    FUZZ_CHECK(!reader.next(item) && !reader.next(item), "cap %zu: items after the end", cap);
    FUZZ_CHECK(script.calls_after_finish == 0, "cap %zu: read() after the end", cap);
    // The wrapper must have been in the way, or nothing above was tested.
    FUZZ_CHECK(script.calls > 0, "cap %zu: reads did not go through the script", cap);
  }
  return 0;
}
