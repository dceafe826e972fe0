#pragma once
// Word cleaning and splitting, shared by the exported token functions and the
// extraction jobs. The jobs go through for_each_token so that a text of any
// length gives all its tokens; tokenizer() keeps the 10,000-slot table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gk::text {

inline constexpr std::size_t kMaxWordBytes = 14;  // longer raw words are dropped
inline constexpr std::size_t kTokenSlots = 10000;
inline constexpr std::size_t kSlotBytes = 100;

// Byte classes: 0 other (skipped), 1 letter, 2 digit. fold maps a letter to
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
    bool voided = false;
    for (std::size_t i = 0; i < len; ++i) {
      auto c = static_cast<unsigned char>(word[i]);
      std::uint8_t kind = kBytes.kind[c];
      // Branch-free: every byte is stored, only kept ones advance n; a digit
      // before the first letter voids the word.
      voided |= (kind == 2) & (n == 0);
      out[n] = kBytes.fold[c];
      n += kind != 0;
    }
    if (n < 2 || voided) n = 0;
  }
  out[n] = '\0';
  return n;
}

// Length of the run of non-blank bytes at p (p < end, *p is not a blank).
inline std::size_t piece_length(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
    if (blanks) return static_cast<std::size_t>(__builtin_ctz(blanks));
  }
#endif
  const void* stop = std::memchr(p, ' ', static_cast<std::size_t>(end - p));
  return static_cast<std::size_t>((stop ? static_cast<const char*>(stop) : end) - p);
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
    std::size_t n = piece_length(p, end);
    const char* stop = p + n;
    fn(p, n);
    p = stop == end ? end : stop + 1;  // fn may have overwritten the blank
  }
}

// A clean token in a 16-byte buffer that is zero after the token, so that it
// can be compared and hashed as two machine words.
struct CleanToken {
  alignas(16) char bytes[16];
  std::size_t size;
  std::string_view view() const { return {bytes, size}; }
  operator std::string_view() const { return view(); }
};

#if defined(__SSE2__)
namespace detail {
struct PrefixMasks {
  alignas(16) unsigned char mask[17][16]{};
  constexpr PrefixMasks() {
    for (int n = 0; n <= 16; ++n)
      for (int i = 0; i < n; ++i) mask[n][i] = 0xFF;
  }
};
inline constexpr PrefixMasks kPrefixMasks{};

// Cleans the piece at p whose 16 bytes are loadable, when that can be done
// in vector registers: a piece of at most 14 bytes that is all letters and
// digits (most words), or has none (punctuation). Returns false to ask for
// the scalar path; otherwise len_out is the piece length and n_out the
// clean token length (0 for none), the token in out.
inline bool clean_piece_vector(const char* p, char* out, std::size_t& len_out, std::size_t& n_out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const unsigned blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
  if (!blanks) return false;
  const unsigned len = static_cast<unsigned>(__builtin_ctz(blanks));
  if (len > kMaxWordBytes) return false;
  const unsigned in_piece = (1u << len) - 1;
  // Signed compares: bytes 0x80..0xFF are negative and never match.
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const unsigned letters = static_cast<unsigned>(_mm_movemask_epi8(letter)) & in_piece;
  const unsigned keep = (letters | static_cast<unsigned>(_mm_movemask_epi8(digit))) & in_piece;
  len_out = len;
  if (keep == 0) {
    n_out = 0;
    return true;
  }
  if (keep != in_piece) return false;  // some bytes to drop: scalar path
  // Nothing dropped: the first byte decides (a digit first voids the word).
  n_out = (len >= 2 && (letters & 1)) ? len : 0;
  // Every byte is a letter or a digit: setting 0x20 lowers a letter and
  // keeps a digit as it is.
  __m128i token = folded;
  token = _mm_and_si128(token, _mm_load_si128(reinterpret_cast<const __m128i*>(kPrefixMasks.mask[n_out])));
  _mm_store_si128(reinterpret_cast<__m128i*>(out), token);
  return true;
}
}  // namespace detail
#endif

// Calls fn(const CleanToken&) for every clean token of the text, in order:
// the same tokens tokenizer() gives, without its table limit. fn may take a
// std::string_view instead.
template <class Fn>
inline void for_each_token(std::string_view text, Fn&& fn) {
  CleanToken token;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    std::size_t len, n;
#if defined(__SSE2__)
    if (end - p >= 16 && detail::clean_piece_vector(p, token.bytes, len, n)) {
      token.size = n;
      if (n) fn(static_cast<const CleanToken&>(token));
      p += len + 1;  // the byte after the piece is a blank
      continue;
    }
#endif
    len = piece_length(p, end);
    std::memset(token.bytes, 0, sizeof token.bytes);
    n = len <= kMaxWordBytes ? clean_word(p, len, token.bytes) : 0;
    token.size = n;
    if (n) fn(static_cast<const CleanToken&>(token));
    p += len;
  }
}

}  // namespace gk::text
