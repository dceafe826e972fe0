// CorpusWriter driven by a script of markers and tokens, from a start count
// near the cap so that the roll-over comes within a few tokens; the files
// must hold exactly the items of a plain model, byte for byte.
//
// Input (fuzz/support/fuzz_input.h): booleans "append mode" and "start near
// the cap"; the start count (a byte) or its distance below the cap (0 to 7);
// the first file number (a 32-bit integer); then operations until the end:
// an integer 0 to 4 choosing a document marker, block marker or legacy block
// marker (each followed by its 32-bit number), a text (a byte string of at
// most 255 bytes) whose clean tokens are written one by one, or a text
// written as the jobs write it (write_token_items: its tokens less the stop
// words of a short list).

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "extract/corpus_writer.h"
#include "extract/token_items.h"
#include "graph_korvish.h"
#include "text/corpus_names.h"
#include "support/fuzz_input.h"
#include "support/fuzz_support.h"
#include "text/stop_words.h"
#include "text/token_pipeline.h"

using gk::extract::CorpusWriter;

namespace {

int32_t next_number(int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) + 1u); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gk::fuzz::FuzzInput in(data, size);
  const bool append = in.boolean();
  const bool near_cap = in.boolean();
  const int32_t start_count = near_cap ? static_cast<int32_t>(gk::extract::kTokenCap) - in.integer(0, 7)
                                       : in.integer(0, 255);
  const int32_t first = in.integer(INT32_MIN, INT32_MAX);

  const std::string prefix = (gk::fuzz::scratch_dir() / "c_").string();
  // Both files that can be touched start with an old item.
  const int32_t second = next_number(first);
  for (int32_t n : {first, second}) gk::testing::write_file(gk::text::numbered_corpus_file(prefix, n), "old,");

  // The model: what each file must hold afterwards.
  std::map<int32_t, std::string> files{{first, append ? "old," : ""}, {second, "old,"}};
  int32_t number = first;
  int64_t count = start_count;

  const char* stop_list[] = {"the", "of", "and", "ab"};
  for (std::size_t i = 0; i < std::size(stop_list); ++i) std::strcpy(stop_words[i], stop_list[i]);
  const auto stop_count = static_cast<int32_t>(std::size(stop_list));
  const gk::text::StopSet stops(stop_count);
  // The model's side of one token item.
  auto model_token = [&](std::string_view token) {
    files[number] += std::string(token) + ",";
    if (++count > gk::extract::kTokenCap) {
      count = 0;
      number = next_number(number);
      files[number] = "";  // the roll-over file starts empty, in append mode too
    }
  };

  CorpusWriter w;
  FUZZ_CHECK(w.open(prefix, first, start_count, append ? CorpusWriter::Mode::append : CorpusWriter::Mode::write),
             "open: %s", w.error().c_str());
  while (!in.empty()) {
    const int op = in.integer(0, 4);
    if (op < 3) {
      const int32_t value = in.integer(INT32_MIN, INT32_MAX);
      const std::string text = std::to_string(value);
      switch (op) {
        case 0: w.doc_marker(value); files[number] += "<doc_id=" + text + ">,"; break;
        case 1: w.block_marker(value); files[number] += "[block_id=" + text + "],"; break;
        default: w.legacy_block_marker(value); files[number] += "[vorn_id=" + text + "],"; break;
      }
      continue;
    }
    const std::string_view text = in.bytes(255);
    if (op == 3) {
      gk::text::for_each_token(text, [&](std::string_view token) {
        FUZZ_CHECK(w.token(token), "token: %s", w.error().c_str());
        model_token(token);
      });
      continue;
    }
    gk::extract::write_token_items(text, stops, w);
    FUZZ_CHECK(w.ok(), "token items: %s", w.error().c_str());
    gk::text::for_each_token(text, [&](std::string_view token) {
      if (stop_words_checker(std::string(token).c_str(), stop_count) == 0) model_token(token);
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
