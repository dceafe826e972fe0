#pragma once
// The vocabulary step that the graph and context jobs expect from their host:
// the most frequent token items of corpus files, as a comma-terminated list.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gk::cli {

// Longest word a vocabulary file may hold: the graph jobs keep 24 characters.
inline constexpr std::size_t kMaxVocabularyWord = 24;

struct WordCount {
  std::string word;
  std::int64_t count = 0;
  bool operator==(const WordCount&) const = default;
};

// Counts the token items of corpus files: items whose first byte is a letter.
// Document and block markers ('<' and '[') and longer items than a vocabulary
// word can hold are not counted. Like the jobs, a file is read up to its end
// or its first empty item.
class TokenCounter {
 public:
  // A Failure naming the file when it cannot be opened or read.
  void add_file(const std::string& path);
  void add(std::string_view item);

  // The n most frequent words, most frequent first; equal counts in byte
  // order of the words, so the list does not depend on the order of files.
  std::vector<WordCount> most_frequent(std::size_t n) const;
  std::int64_t tokens() const { return tokens_; }
  std::size_t distinct() const { return counts_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> counts_;
  std::int64_t tokens_ = 0;
};

// Calls item(text, truncated) for each item of a comma-terminated list file,
// read as the jobs read it: up to its end or its first empty item, or until
// item returns false. Items of 1 MiB or more come cut, with truncated set. A
// Failure naming the file when it cannot be opened or read.
void for_each_list_item(const std::string& path,
                        const std::function<bool(std::string_view text, bool truncated)>& item);

// The first n items of a list file (all when it has fewer), as the graph jobs
// read a vocabulary.
std::vector<std::string> read_word_list(const std::string& path, std::size_t n);

// Writes "w1,w2,...,wn," (no line break: the list's last item would hold it).
// A Failure naming the file when it cannot be written; no partial file is left.
void write_word_list(const std::string& path, const std::vector<WordCount>& words);

}  // namespace gk::cli
