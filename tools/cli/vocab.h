#pragma once
// The vocabulary step that the graph and context jobs expect from their host
// (the most frequent token items of corpus files, as a comma-terminated list,
// made by the library), and the readers of such lists.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gk::cli {

struct WordCount {
  std::string word;
  std::int64_t count = 0;
  bool operator==(const WordCount&) const = default;
};

// What the vocabulary step did: words written, token items counted, and the
// distinct words among them.
struct VocabularyOutcome {
  std::int32_t words = 0;
  std::int64_t tokens = 0, distinct = 0;
};

// Writes the `words` most frequent token items of the files into a
// vocabulary file at path, through the library's graph_korvish_vocabulary
// (which names a file it cannot use on standard error). A Failure when the
// step fails; an earlier file at path is then left as it was.
VocabularyOutcome write_vocabulary(const std::vector<std::string>& files, std::int32_t words,
                                   const std::string& path);

// Calls item(text, truncated) for each item of a comma-terminated list file,
// read as the jobs read it: up to its end or its first empty item, or until
// item returns false. Items of 1 MiB or more come cut, with truncated set. A
// Failure naming the file when it cannot be opened or read.
void for_each_list_item(const std::string& path,
                        const std::function<bool(std::string_view text, bool truncated)>& item);

// The first n items of a list file (all when it has fewer), as the graph jobs
// read a vocabulary.
std::vector<std::string> read_word_list(const std::string& path, std::size_t n);

}  // namespace gk::cli
