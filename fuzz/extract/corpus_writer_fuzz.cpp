// CorpusWriter driven by a script of markers and tokens, from a start count
// near the cap so that the roll-over comes within a few tokens; the files
// must hold exactly the items of a plain model, byte for byte.
//
// Input: byte 0 flags (bit 0 append mode, bit 1 start near the cap), byte 1
// the start count (or its distance below the cap), bytes 2-5 the first file
// number (little-endian), then operations: a byte whose low two bits choose a
// document marker, block marker or legacy block marker (each followed by a
// 4-byte number) or a text (followed by a length byte and that many bytes,
// whose clean tokens are written).

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "extract/corpus_writer.h"
#include "text/corpus_names.h"
#include "support/fuzz_support.h"
#include "text/token_pipeline.h"

using gk::extract::CorpusWriter;

namespace {

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool has(std::size_t n) const { return static_cast<std::size_t>(end - p) >= n; }
  uint8_t byte() { return *p++; }
  int32_t int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(*p++) << (8 * i);
    return static_cast<int32_t>(v);
  }
};

int32_t next_number(int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) + 1u); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  Reader in{data, data + size};
  const uint8_t flags = in.byte();
  const bool append = flags & 1;
  const uint8_t count_byte = in.byte();
  const int32_t start_count = (flags & 2) ? static_cast<int32_t>(gk::extract::kTokenCap) - count_byte % 8 : count_byte;
  const int32_t first = in.int32();

  const std::string prefix = (gk::fuzz::scratch_dir() / "c_").string();
  // Both files that can be touched start with an old item.
  const int32_t second = next_number(first);
  for (int32_t n : {first, second}) gk::testing::write_file(gk::text::numbered_corpus_file(prefix, n), "old,");

  // The model: what each file must hold afterwards.
  std::map<int32_t, std::string> files{{first, append ? "old," : ""}, {second, "old,"}};
  int32_t number = first;
  int64_t count = start_count;

  CorpusWriter w;
  FUZZ_CHECK(w.open(prefix, first, start_count, append ? CorpusWriter::Mode::append : CorpusWriter::Mode::write),
             "open: %s", w.error().c_str());
  while (in.has(1)) {
    const uint8_t op = in.byte();
    if ((op & 3) != 3) {
      if (!in.has(4)) break;
      const int32_t value = in.int32();
      const std::string text = std::to_string(value);
      switch (op & 3) {
        case 0: w.doc_marker(value); files[number] += "<doc_id=" + text + ">,"; break;
        case 1: w.block_marker(value); files[number] += "[block_id=" + text + "],"; break;
        default: w.legacy_block_marker(value); files[number] += "[vorn_id=" + text + "],"; break;
      }
      continue;
    }
    if (!in.has(1)) break;
    const std::size_t len = std::min<std::size_t>(in.byte(), static_cast<std::size_t>(in.end - in.p));
    const std::string_view text(reinterpret_cast<const char*>(in.p), len);
    in.p += len;
    gk::text::for_each_token(text, [&](std::string_view token) {
      FUZZ_CHECK(w.token(token), "token: %s", w.error().c_str());
      files[number] += std::string(token) + ",";
      if (++count > gk::extract::kTokenCap) {
        count = 0;
        number = next_number(number);
        files[number] = "";  // the roll-over file starts empty, in append mode too
      }
    });
  }
  FUZZ_CHECK(w.close(), "close: %s", w.error().c_str());
  FUZZ_CHECK(w.file_number() == number, "file number %d, model %d", w.file_number(), number);
  FUZZ_CHECK(w.token_count() == static_cast<int32_t>(count), "token count %d, model %lld", w.token_count(),
             static_cast<long long>(count));
  for (const auto& [n, want] : files) {
    const std::string got = gk::testing::read_file(gk::text::numbered_corpus_file(prefix, n));
    FUZZ_CHECK(got == want, "file %d holds '%s', model '%s'", n, got.c_str(), want.c_str());
  }
  return 0;
}
