// graph_korvish_vocabulary: the vocabulary file that the graph and context
// jobs read, made from corpus files.

#include <cstdint>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/output_policy.h"
#include "graph_korvish.h"
#include "text/corpus_names.h"
#include "text/item_reader.h"
#include "vocabulary/word_count.h"

namespace gk::vocab {
namespace {

constexpr const char kJob[] = "graph_korvish_vocabulary";
constexpr const char kNumberedJob[] = "graph_korvish_vocabulary_numbered";

// Returns -1 so that a caller can report and leave in one statement; a call that succeeds returns
// a word count, which is never negative.
int32_t report(const char* job, const std::string& reason) {
  msg::fail_job(job, reason);
  return -1;
}

// "w1,w2,...,wn," with no line break: the list's last item would hold it.
// Written beside path and renamed over it, so a failure keeps an earlier list.
std::string write_list(const std::string& path, const std::vector<WordCount>& words) {
  output::BufferedReplacedFile file;
  if (!file.open(path)) return file.error();
  // Every word brings its own comma, the last one too, so no words give an empty file. A word
  // holds no comma itself, since the corpus was split at commas.
  for (const auto& w : words) {
    file.out().write(w.word);
    file.out().put(',');
  }
  if (!file.commit()) return file.error();
  return {};
}

// What a call lists, and where.
struct Listing {
  int32_t size;
  // Null when no file is wanted; word, token_items and distinct_words may be null in the same way.
  const char* vocabulary_path;
  graph_korvish_word_fn word;
  void* context;
  // Both totals cover all the files, not just the listed words: token_items counts repeats,
  // distinct_words does not.
  int64_t* token_items;
  int64_t* distinct_words;
};

// Counts the files path_of(0) .. path_of(count - 1), each named only when it
// is reached (a count may be far larger than the files there are), then
// lists the words as out asks.
template <class PathOf>
int32_t count_and_list(const char* job, int32_t count, PathOf&& path_of, const Listing& out) {
  // Checked before any file is read: the cast to std::size_t below would turn -1 into a huge
  // number and list every word.
  if (out.size < 0) return report(job, "size " + std::to_string(out.size) + " is negative");
  WordCounter counter;
  for (int32_t m = 0; m < count; ++m) {
    const std::string path = path_of(m);
    std::size_t unterminated = 0;
    // One file that fails ends the call, before the list is written or any of the caller's
    // pointers is touched.
    if (std::string failure = counter.add_file(path, &unterminated); !failure.empty()) return report(job, failure);
    if (unterminated > 0) text::note_unterminated(job, path, unterminated);
  }
  // With size 5 and 3 distinct words, top holds 3, and 3 is what the call returns.
  std::vector<WordCount> top = counter.most_frequent(static_cast<std::size_t>(out.size));
  // The file is written before the results are handed over, so a failure reported here leaves the
  // totals unset and the callback uncalled.
  if (out.vocabulary_path)
    if (std::string failure = write_list(out.vocabulary_path, top); !failure.empty()) return report(job, failure);

  if (out.token_items) *out.token_items = counter.tokens();
  if (out.distinct_words) *out.distinct_words = static_cast<int64_t>(counter.distinct());
  // The callback's word points into top, which ends with this call; a callback that keeps the word
  // must copy it.
  if (out.word)
    for (const auto& w : top) out.word(out.context, w.word.c_str(), static_cast<int32_t>(w.word.size()), w.count);
  return static_cast<int32_t>(top.size());
}

int32_t run(const char* const* paths, int32_t path_count, const Listing& out) {
  if (path_count < 0) return report(kJob, "path_count " + std::to_string(path_count) + " is negative");
  // A null array is accepted with path_count 0, which gives an empty vocabulary.
  if (path_count > 0 && !paths) return report(kJob, "paths is NULL");
  // All entries are checked first, so that a null in the last place is found before any file is
  // counted.
  for (int32_t m = 0; m < path_count; ++m)
    if (!paths[m]) return report(kJob, "paths[" + std::to_string(m) + "] is NULL");
  return count_and_list(kJob, path_count, [&](int32_t m) { return std::string(paths[m]); }, out);
}

int32_t run_numbered(const char* corpus_prefix, int32_t file_count, const Listing& out) {
  if (!corpus_prefix) {
    msg::null_argument(kNumberedJob, "corpus_prefix");
    return -1;
  }
  if (file_count < 0) return report(kNumberedJob, "file_count " + std::to_string(file_count) + " is negative");
  return count_and_list(
      kNumberedJob, file_count, [&](int32_t m) { return text::numbered_corpus_file(corpus_prefix, m); }, out);
}

}  // namespace
}  // namespace gk::vocab

extern "C" int32_t graph_korvish_vocabulary(const char* const* paths, int32_t path_count, int32_t size,
                                            const char* vocabulary_path, graph_korvish_word_fn word,
                                            void* context, int64_t* token_items,
                                            int64_t* distinct_words) {
  return gk::msg::guarded(gk::vocab::kJob, -1, [&] {
    // The braces fill Listing by position, here and in the numbered call: swapping its two int64_t
    // pointers would still compile and exchange the totals.
    return gk::vocab::run(paths, path_count, {size, vocabulary_path, word, context, token_items, distinct_words});
  });
}

extern "C" int32_t graph_korvish_vocabulary_numbered(const char* corpus_prefix, int32_t file_count, int32_t size,
                                                     const char* vocabulary_path, graph_korvish_word_fn word,
                                                     void* context, int64_t* token_items,
                                                     int64_t* distinct_words) {
  return gk::msg::guarded(gk::vocab::kNumberedJob, -1, [&] {
    return gk::vocab::run_numbered(corpus_prefix, file_count,
                                   {size, vocabulary_path, word, context, token_items, distinct_words});
  });
}
