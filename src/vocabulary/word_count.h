#pragma once
// The vocabulary step: counts the token items of corpus files and ranks the
// words, for graph_korvish_vocabulary (the tool and the Python package call
// it; neither counts on its own).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gk::vocab {

// Longest item that can be a vocabulary word.
inline constexpr std::size_t kMaxWord = 24;

// A token item begins with an ASCII letter; document markers begin with '<',
// block markers with '['.
inline bool starts_token_item(char first) {
  return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
}

struct WordCount {
  std::string word;
  std::int64_t count = 0;
  bool operator==(const WordCount&) const = default;
};

class WordCounter {
 public:
  // Counts item when it is a token item of at most kMaxWord bytes.
  void add(std::string_view item);
  // Counts the items of the corpus file at path, read to its end or its
  // first empty item; a last item without its comma (a writer cut short) is
  // none, and *unterminated, when given, receives its size (else 0).
  // Returns an empty text, or "path: reason" when the file cannot be opened
  // or read or an extraction job is writing it.
  std::string add_file(const std::string& path, std::size_t* unterminated = nullptr);

  // The n most frequent words, most frequent first; equal counts in byte
  // order of the words, so the list does not depend on the order of files.
  std::vector<WordCount> most_frequent(std::size_t n) const;
  std::int64_t tokens() const { return tokens_; }
  std::size_t distinct() const { return words_.size(); }

 private:
  // Open addressing over the words in order of first sight: a probe touches
  // one 16-byte slot and, on a full hash match, the word itself.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t word = 0;  // index into words_ + 1; 0 is an empty slot
  };
  void grow();

  std::vector<Slot> slots_ = std::vector<Slot>(1 << 12);
  std::vector<WordCount> words_;
  std::int64_t tokens_ = 0;
};

}  // namespace gk::vocab
