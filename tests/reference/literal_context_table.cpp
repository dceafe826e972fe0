#include "reference/literal_context_table.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "context/layout.h"
#include "graph_korvish.h"
#include "text/ranked_entry.h"

namespace gk::reference {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The sample table's shape: how many items a call reads at most, and the
// bytes of a slot (its text and the NUL).
constexpr std::size_t kSampleSlots = std::extent_v<decltype(bow)>;
constexpr std::size_t kSlotBytes = std::extent_v<decltype(bow), 1>;
// The job reads a vocabulary item into 64 KiB and cuts a longer one there.
constexpr std::size_t kWordBytes = 65536;

// "%<width>[^,]": one item of at most width bytes.
std::string item_format(std::size_t width) { return "%" + std::to_string(width) + "[^,]"; }

// One "%[^,]," item into buf (room for width + 1 bytes), the rest of a
// longer item skipped. False when no item is left. A last item without its
// comma counts in a vocabulary; in the sample, a corpus file, it is what a
// writer cut short left, and no item.
bool read_item(std::FILE* f, char* buf, const std::string& format, bool comma_needed) {
  if (std::fscanf(f, format.c_str(), buf) != 1) return false;
  std::fscanf(f, "%*[^,]");
  return std::fgetc(f) == ',' || !comma_needed;
}

}  // namespace

bool literal_context_table(const std::string& folder, int32_t word_count, int32_t vocabulary_count,
                           const std::string& table_path) {
  File vocabulary(std::fopen((folder + context::kVocabularyFile).c_str(), "r"));
  File sample(std::fopen((folder + context::kSampleFile).c_str(), "r"));
  if (!vocabulary || !sample) return false;
  if (word_count > BOW_MAX) word_count = BOW_MAX;
  if (word_count > static_cast<int32_t>(kSampleSlots)) word_count = static_cast<int32_t>(kSampleSlots);

  // Slots for the items read, however large word_count is.
  using Slot = std::array<char, kSlotBytes>;
  std::vector<Slot> slots;
  const std::string slot_format = item_format(kSlotBytes - 1);
  for (Slot item; static_cast<int32_t>(slots.size()) < word_count && read_item(sample.get(), item.data(), slot_format, true);)
    slots.push_back(item);
  const auto n = static_cast<int32_t>(slots.size());
  sample.reset();

  File table(std::fopen(table_path.c_str(), "w"));
  if (!table) return false;
  std::vector<char*> list;
  std::vector<text::RankedEntry> ranked;
  std::vector<char> buffer(kWordBytes + 1);
  char* word = buffer.data();
  const std::string word_format = item_format(kWordBytes);
  for (int32_t v = 0; v < vocabulary_count && read_item(vocabulary.get(), word, word_format, false); ++v) {
    list.clear();
    for (int32_t j = 0; j < n - 1; ++j) {
      if (std::strcmp(slots[j].data(), word) != 0) continue;
      for (int32_t k = j - 3; k <= j + 3; ++k)
        if (k != j && k >= 0 && k < n) list.push_back(slots[k].data());
      if (list.size() > 999'990) break;
    }
    const std::size_t length = list.size();
    if (length > 1) std::qsort(list.data(), length, sizeof(char*), cstring_cmp);
    std::fprintf(table.get(), "%s,", word);
    std::fprintf(table.get(), "%s,", "<START>");
    int32_t run = 0;
    ranked.clear();
    for (std::size_t p = 0; p < length; ++p) {
      if (p + 1 < length && std::strcmp(list[p], list[p + 1]) == 0) {
        ++run;
        continue;
      }
      // A run ends at p: before a different word, or at the end of the list.
      if (run >= 5 && ranked.size() < 500) {
        text::RankedEntry& e = ranked.emplace_back();
        e.count = run;
        std::strcpy(e.word, list[p]);
      }
      run = 0;
    }
    if (ranked.size() > 1) std::qsort(ranked.data(), ranked.size(), sizeof(text::RankedEntry), struct_cmp_by_count);
    for (const text::RankedEntry& e : ranked) {
      if (std::strcmp(e.word, word) == 0) continue;
      std::fprintf(table.get(), "%s,", e.word);
      std::fprintf(table.get(), "%d,", e.count);
    }
    std::fprintf(table.get(), "%s\n", "<END>");
  }
  return true;
}

}  // namespace gk::reference
