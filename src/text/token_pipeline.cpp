#include "text/token_pipeline.h"

#include "graph_korvish.h"

char my_tokens[10000][100];

namespace {
char clean_result[gk::text::kMaxWordBytes + 1];
}

// A null word or text is no text: nothing to clean, nothing to split.
extern "C" char* text_clean(const char* word) {
  if (!word) {
    clean_result[0] = '\0';
    return clean_result;
  }
  gk::text::clean_word(word, std::strlen(word), clean_result);
  return clean_result;
}

extern "C" int32_t tokenizer(char* text) {
  if (!text) return 0;
  std::size_t len = std::strlen(text);
  std::size_t stored = 0;
  gk::text::for_each_piece(text, len, [&](const char* piece, std::size_t n) {
    char* after = const_cast<char*>(piece) + n;
    if (after < text + len) *after = '\0';  // the split is made in place
    if (stored == gk::text::kTokenSlots || n > gk::text::kMaxWordBytes) return;
    char token[gk::text::kMaxWordBytes + 1];
    std::size_t clean = gk::text::clean_word(piece, n, token);
    if (clean) std::memcpy(my_tokens[stored++], token, clean + 1);
  });
  return static_cast<int32_t>(stored);
}
