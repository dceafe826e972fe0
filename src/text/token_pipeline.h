#pragma once
// Word cleaning and splitting, shared by the exported token functions and the
// extraction jobs. The jobs go through for_each_token so that a text of any
// length gives all its tokens; tokenizer() keeps the 10,000-slot table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace gk::text {

inline constexpr std::size_t kMaxWordBytes = 14;  // longer raw words are dropped
inline constexpr std::size_t kTokenSlots = 10000;
inline constexpr std::size_t kSlotBytes = 100;

// Byte classes: 0 other (skipped), 1 letter, 2 digit. kFold maps a letter to
// its lower case and a digit to itself.
struct ByteTable {
  std::array<std::uint8_t, 256> kind{};
  std::array<char, 256> fold{};
  constexpr ByteTable() {
    for (int c = 'a'; c <= 'z'; ++c) kind[c] = 1, fold[c] = static_cast<char>(c);
    for (int c = 'A'; c <= 'Z'; ++c) kind[c] = 1, fold[c] = static_cast<char>(c + 32);
    for (int c = '0'; c <= '9'; ++c) kind[c] = 2, fold[c] = static_cast<char>(c);
  }
};
inline constexpr ByteTable kBytes{};

// Cleans a raw word of len bytes into out (room for 15 bytes, NUL-terminated)
// and returns the clean token's length, 0 when the word yields none.
inline std::size_t clean_word(const char* word, std::size_t len, char* out) {
  std::size_t n = 0;
  if (len <= kMaxWordBytes) {
    for (std::size_t i = 0; i < len; ++i) {
      auto c = static_cast<unsigned char>(word[i]);
      std::uint8_t kind = kBytes.kind[c];
      if (kind == 0) continue;
      if (kind == 2 && n == 0) break;  // a digit before the first letter voids the word
      out[n++] = kBytes.fold[c];
    }
    if (n < 2) n = 0;
  }
  out[n] = '\0';
  return n;
}

// Calls fn(piece_begin, piece_len) for each run of non-blank bytes of
// text[0, len). Only the blank (32) separates.
template <class Fn>
inline void for_each_piece(const char* text, std::size_t len, Fn&& fn) {
  const char* p = text;
  const char* end = text + len;
  while (p < end) {
    while (p < end && *p == ' ') ++p;
    if (p == end) break;
    const char* stop = static_cast<const char*>(std::memchr(p, ' ', static_cast<std::size_t>(end - p)));
    if (!stop) stop = end;
    fn(p, static_cast<std::size_t>(stop - p));
    p = stop == end ? end : stop + 1;  // fn may have overwritten the blank
  }
}

// Calls fn(std::string_view token) for every clean token of the text, in order.
template <class Fn>
inline void for_each_token(std::string_view text, Fn&& fn) {
  char token[kMaxWordBytes + 1];
  for_each_piece(text.data(), text.size(), [&](const char* piece, std::size_t n) {
    if (n > kMaxWordBytes) return;
    std::size_t len = clean_word(piece, n, token);
    if (len) fn(std::string_view(token, len));
  });
}

}  // namespace gk::text
