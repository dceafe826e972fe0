/*
 * Makes vocabulary files through the library and reads comma-terminated lists back. Writing hands
 * borrowed C strings to graph_korvish_vocabulary and turns a negative result into a Failure;
 * reading goes through for_each_list_item, which pulls items from a text::ItemReader over one
 * buffer, and read_word_list is a callback on top of it that stops early.
 */
#include "vocab.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "cli.h"
#include "common/unique_fd.h"
#include "graph_korvish.h"
#include "text/item_reader.h"

namespace gk::cli {

VocabularyOutcome write_vocabulary(const std::vector<std::string>& files, std::int32_t words,
                                   const std::string& path) {
  std::vector<const char*> paths;
  paths.reserve(files.size());
  for (const auto& f : files) paths.push_back(f.c_str());
  VocabularyOutcome done;
  done.words = graph_korvish_vocabulary(paths.data(), static_cast<std::int32_t>(paths.size()), words,
                                        path.c_str(), nullptr, nullptr, &done.tokens, &done.distinct);
  std::fflush(stdout);  // the step's own line first
  if (done.words < 0)
    throw Failure("graph_korvish_vocabulary failed with result -1: a corpus file could not be read "
                  "or the vocabulary file written");
  return done;
}

void for_each_list_item(const std::string& path,
                        const std::function<bool(std::string_view text, bool truncated)>& item) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Failure(system_error_text(path));
  static constexpr std::size_t kBuffer = 1 << 20;
  auto buffer = std::make_unique<char[]>(kBuffer);
  text::ItemReader reader(fd.get(), {buffer.get(), kBuffer});
  text::ItemReader::Item next;
  // A false from the callback leaves at once, without the check for a read error; that check tells
  // a failed read from the plain end of the list.
  while (reader.next(next))
    if (!item(next.text, next.truncated)) return;
  if (reader.read_failed()) throw Failure(system_error_text(path));
}

std::vector<std::string> read_word_list(const std::string& path, std::size_t n) {
  std::vector<std::string> words;
  // The callback appends before it compares, so without this line n = 0 would return one word.
  if (n == 0) return words;
  for_each_list_item(path, [&](std::string_view text, bool) {
    words.emplace_back(text);
    return words.size() < n;
  });
  return words;
}

}  // namespace gk::cli
