#include "vocabulary/word_count.h"

#include <algorithm>
#include <memory>

#include "common/message.h"
#include "common/output_policy.h"
#include "common/unique_fd.h"
#include "text/item_reader.h"

namespace gk::vocab {

void WordCounter::add(std::string_view item) {
  if (item.empty() || item.size() > kMaxWord || !starts_token_item(item[0])) return;
  ++tokens_;
  if (auto it = counts_.find(item); it != counts_.end())
    ++it->second;
  else
    counts_.emplace(item, 1);
}

std::string WordCounter::add_file(const std::string& path) {
  // A corpus file that an extraction job is writing is not counted half-done.
  UniqueFd fd;
  if (output::Refusal why = output::open_for_reading(path, fd)) return output::describe(path, why);
  // Any buffer longer than a word will do: an item that fills it is no word.
  static constexpr std::size_t kBuffer = 1 << 20;
  auto buffer = std::make_unique<char[]>(kBuffer);
  text::ItemReader reader(fd.get(), {buffer.get(), kBuffer});
  text::ItemReader::Item item;
  while (reader.next(item))
    if (!item.truncated) add(item.text);
  if (reader.read_failed()) return msg::file_error(path, reader.read_error());
  return {};
}

std::vector<WordCount> WordCounter::most_frequent(std::size_t n) const {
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

}  // namespace gk::vocab
