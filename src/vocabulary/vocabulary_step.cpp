// graph_korvish_vocabulary: the vocabulary file that the graph and context
// jobs read, made from corpus files.

#include <cstdint>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/output_policy.h"
#include "graph_korvish.h"
#include "text/item_reader.h"
#include "vocabulary/word_count.h"

namespace gk::vocab {
namespace {

constexpr const char kJob[] = "graph_korvish_vocabulary";

int32_t report(const std::string& reason) {
  msg::fail_job(kJob, reason);
  return -1;
}

// "w1,w2,...,wn," with no line break: the list's last item would hold it.
// Written beside path and renamed over it, so a failure keeps an earlier list.
std::string write_list(const std::string& path, const std::vector<WordCount>& words) {
  output::BufferedReplacedFile file;
  if (!file.open(path)) return file.error();
  for (const auto& w : words) {
    file.out().write(w.word);
    file.out().put(',');
  }
  if (!file.commit()) return file.error();
  return {};
}

int32_t run(const char* const* paths, int32_t path_count, int32_t size, const char* vocabulary_path,
            graph_korvish_word_fn word, void* context, int64_t* token_items, int64_t* distinct_words) {
  if (path_count < 0) return report("path_count " + std::to_string(path_count) + " is negative");
  if (size < 0) return report("size " + std::to_string(size) + " is negative");
  if (path_count > 0 && !paths) return report("paths is NULL");
  for (int32_t m = 0; m < path_count; ++m)
    if (!paths[m]) return report("paths[" + std::to_string(m) + "] is NULL");

  WordCounter counter;
  for (int32_t m = 0; m < path_count; ++m) {
    std::size_t unterminated = 0;
    if (std::string failure = counter.add_file(paths[m], &unterminated); !failure.empty()) return report(failure);
    if (unterminated > 0) text::note_unterminated(kJob, paths[m], unterminated);
  }
  std::vector<WordCount> top = counter.most_frequent(static_cast<std::size_t>(size));
  if (vocabulary_path)
    if (std::string failure = write_list(vocabulary_path, top); !failure.empty()) return report(failure);

  if (token_items) *token_items = counter.tokens();
  if (distinct_words) *distinct_words = static_cast<int64_t>(counter.distinct());
  if (word)
    for (const auto& w : top) word(context, w.word.c_str(), static_cast<int32_t>(w.word.size()), w.count);
  return static_cast<int32_t>(top.size());
}

}  // namespace
}  // namespace gk::vocab

extern "C" int32_t graph_korvish_vocabulary(const char* const* paths, int32_t path_count, int32_t size,
                                            const char* vocabulary_path, graph_korvish_word_fn word,
                                            void* context, int64_t* token_items,
                                            int64_t* distinct_words) {
  return gk::msg::guarded(gk::vocab::kJob, -1, [&] {
    return gk::vocab::run(paths, path_count, size, vocabulary_path, word, context, token_items,
                          distinct_words);
  });
}
