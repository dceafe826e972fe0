#include "vocab.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "cli.h"
#include "common/output_file.h"
#include "common/unique_fd.h"
#include "corpus_files.h"
#include "text/item_reader.h"

namespace gk::cli {

void TokenCounter::add(std::string_view item) {
  if (item.empty() || item.size() > kMaxVocabularyWord || !starts_token_item(item[0])) return;
  ++tokens_;
  if (auto it = counts_.find(item); it != counts_.end())
    ++it->second;
  else
    counts_.emplace(item, 1);
}

void TokenCounter::add_file(const std::string& path) {
  for_each_list_item(path, [this](std::string_view text, bool truncated) {
    if (!truncated) add(text);
    return true;
  });
}

void for_each_list_item(const std::string& path,
                        const std::function<bool(std::string_view text, bool truncated)>& item) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Failure(system_error_text(path));
  static constexpr std::size_t kBuffer = 1 << 20;
  auto buffer = std::make_unique<char[]>(kBuffer);
  text::ItemReader reader(fd.get(), {buffer.get(), kBuffer});
  text::ItemReader::Item next;
  while (reader.next(next))
    if (!item(next.text, next.truncated)) return;
  if (reader.read_failed()) throw Failure(system_error_text(path));
}

std::vector<std::string> read_word_list(const std::string& path, std::size_t n) {
  std::vector<std::string> words;
  if (n == 0) return words;
  for_each_list_item(path, [&](std::string_view text, bool) {
    words.emplace_back(text);
    return words.size() < n;
  });
  return words;
}

std::vector<WordCount> TokenCounter::most_frequent(std::size_t n) const {
  using Entry = const std::pair<const std::string, std::int64_t>*;
  std::vector<Entry> entries;
  entries.reserve(counts_.size());
  for (const auto& e : counts_) entries.push_back(&e);
  n = std::min(n, entries.size());
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n), entries.end(),
                    [](Entry a, Entry b) {
                      if (a->second != b->second) return a->second > b->second;
                      return a->first < b->first;
                    });
  std::vector<WordCount> top;
  top.reserve(n);
  for (std::size_t i = 0; i < n; ++i) top.push_back({entries[i]->first, entries[i]->second});
  return top;
}

void write_word_list(const std::string& path, const std::vector<WordCount>& words) {
  OutputFile out;
  if (!out.open(path, OutputFile::Mode::truncate)) throw Failure(out.error());
  for (const auto& w : words) {
    out.write(w.word);
    out.put(',');
  }
  if (out.close()) return;
  ::unlink(path.c_str());  // a cut list would read as a shorter vocabulary
  throw Failure(out.error());
}

}  // namespace gk::cli
