#pragma once
// Word cleaning and splitting, shared by the exported token functions and the
// extraction jobs. The jobs go through for_each_token so that a text of any
// length gives all its tokens; tokenizer() keeps the 10,000-slot table.

#include <array>
#include <bit>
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

// Length of the run of non-blank bytes at p (p <= end).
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

// The bits of a piece's bytes by its length, up to one past the longest
// that gives a token: such a piece has none, so that it keeps nothing.
struct PieceBits {
  std::uint16_t bits[kMaxWordBytes + 2]{};
  constexpr PieceBits() {
    for (std::size_t n = 0; n <= kMaxWordBytes; ++n) bits[n] = static_cast<std::uint16_t>((1u << n) - 1);
  }
};
inline constexpr PieceBits kPieceBits{};

inline __m128i prefix_mask(unsigned n) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kPrefixMasks.mask[n]));
}

// Bit i set when byte i of the 64 at p is a blank.
inline std::uint64_t blank_bits(const char* p) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto mask = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    bits |= std::uint64_t{mask} << (16 * i);
  }
  return bits;
}

// Cleans the piece of len bytes at p, whose 16 bytes are loadable, into
// token in vector registers (size 0 when it yields none).
inline void clean_piece(const char* p, std::size_t len, CleanToken& token) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const unsigned in_piece = kPieceBits.bits[len <= kMaxWordBytes ? len : kMaxWordBytes + 1];
  // Setting 0x20 lowers a letter and keeps a digit as it is. Each range test
  // is an add that moves the range to the top of the signed bytes, and one
  // signed compare with the sum on its left (so that no constant is copied).
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_cmpgt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(127 - 'z')),
                                        _mm_set1_epi8(127 - 26));
  const __m128i digit = _mm_cmpgt_epi8(_mm_add_epi8(v, _mm_set1_epi8(127 - '9')), _mm_set1_epi8(127 - 10));
  const unsigned letters = static_cast<unsigned>(_mm_movemask_epi8(letter)) & in_piece;
  const unsigned keep = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letter, digit))) & in_piece;
  auto n = static_cast<unsigned>(len);
  __m128i t = folded;
  // A token needs two bytes kept, the first a letter (a digit before any
  // voids the word). When all or none are kept: the first byte is a letter
  // and the piece has a second one.
  unsigned valid = letters & (in_piece >> 1) & 1;
  // Some kept and some dropped, as in few pieces: the dropped bytes are taken
  // out from the last one down, so that those still to go keep their places.
  if (keep - 1 < in_piece - 1) [[unlikely]] {
    for (unsigned drop = in_piece ^ keep; drop;) {
      const unsigned at = 31 - static_cast<unsigned>(__builtin_clz(drop));
      const __m128i below = prefix_mask(at);
      t = _mm_or_si128(_mm_and_si128(below, t), _mm_andnot_si128(below, _mm_srli_si128(t, 1)));
      drop &= ~(1u << at);
      --n;
    }
    valid = ((letters & keep & (0u - keep)) != 0) & (n >= 2);
  }
  n &= 0u - valid;  // a mask, not a branch: whether a piece gives a token is unpredictable
  _mm_store_si128(reinterpret_cast<__m128i*>(token.bytes), _mm_and_si128(t, prefix_mask(n)));
  token.size = n;
}

// Bits 0 to last of a 64-bit mask (none when last < 0).
inline std::uint64_t bits_through(std::ptrdiff_t last) {
  if (last < 0) return 0;
  return last >= 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << last) - 1;
}

// The pieces of the text's last bytes, [from, end) with fewer than 96 of
// them, the piece being read starting at start (at or before from). They are
// copied in front of blanks, so that every piece is read 16 bytes far
// within the copy, and the blank after the text ends its last piece.
template <class Fn>
inline void clean_tail(const char* start, const char* from, const char* end, CleanToken& token, Fn& fn) {
  alignas(16) char tail[128 + 16];
  std::memset(tail, ' ', sizeof tail);
  const std::ptrdiff_t rest = end - from;
  if (rest > 0) std::memcpy(tail, from, static_cast<std::size_t>(rest));  // an absent text has no bytes, and may have no address
  std::ptrdiff_t at = start - from;  // below 0: a long piece began before the copy
  for (std::ptrdiff_t block = 0; block < rest + 1; block += 64) {
    for (std::uint64_t blanks = blank_bits(tail + block) & bits_through(rest - block); blanks; blanks &= blanks - 1) {
      const std::ptrdiff_t blank = block + static_cast<unsigned>(std::countr_zero(blanks));
      clean_piece(tail + (at < 0 ? 0 : at), static_cast<std::size_t>(blank - at), token);
      fn(static_cast<const CleanToken&>(token));
      at = blank + 1;
    }
  }
}
}  // namespace detail
#endif

// Calls fn(const CleanToken&) for every piece of the text, in order, with
// its clean token: size 0 when the piece yields none. A blank after a blank,
// and the end of a text that ends with one, give empty pieces. A caller
// that does the same work for every piece needs no branch on whether it
// gave a token.
template <class Fn>
inline void for_each_clean_piece(std::string_view text, Fn&& fn) {
  CleanToken token;
  const char* start = text.data();  // of the piece being read
  const char* block = text.data();
  const char* const end = text.data() + text.size();
#if defined(__SSE2__)
  // Each blank ends a piece. They come from one mask per block of 64 bytes,
  // so that the next piece is found by a bit operation, not by a load that
  // waits for the last piece's length. A piece that starts in a block is
  // read 16 bytes far: the blocks stop 16 bytes before the end.
  for (; end - block >= 64 + 16; block += 64) {
    for (std::uint64_t blanks = detail::blank_bits(block); blanks; blanks &= blanks - 1) {
      const char* blank = block + static_cast<unsigned>(std::countr_zero(blanks));
      detail::clean_piece(start, static_cast<std::size_t>(blank - start), token);
      fn(static_cast<const CleanToken&>(token));
      start = blank + 1;
    }
  }
  // A piece being read that is already too long for a token is not copied.
  detail::clean_tail(start, block - start > static_cast<std::ptrdiff_t>(kMaxWordBytes) ? block : start, end, token, fn);
#else
  for (const char* p = start; p <= end;) {
    const std::size_t len = piece_length(p, end);
    std::memset(token.bytes, 0, sizeof token.bytes);
    token.size = len <= kMaxWordBytes ? clean_word(p, len, token.bytes) : 0;
    fn(static_cast<const CleanToken&>(token));
    p += len + 1;
  }
  (void)block;
#endif
}

// Calls fn(const CleanToken&) for every clean token of the text, in order:
// the same tokens tokenizer() gives, without its table limit. fn may take a
// std::string_view instead.
template <class Fn>
inline void for_each_token(std::string_view text, Fn&& fn) {
  for_each_clean_piece(text, [&](const CleanToken& token) {
    if (token.size) fn(token);
  });
}

}  // namespace gk::text
