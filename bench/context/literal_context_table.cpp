#include "literal_context_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "graph_korvish.h"
#include "text/ranked_entry.h"

namespace gk::context::reference {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One "%[^,]," item into buf (room for width + 1 bytes), the rest of a
// longer item skipped. False when no item is left.
bool read_item(std::FILE* f, char* buf, const char* format) {
  if (std::fscanf(f, format, buf) != 1) return false;
  if (std::fscanf(f, "%*[^,]") == EOF) return true;  // the last item had no comma
  std::fgetc(f);                                      // the comma
  return true;
}

}  // namespace

std::string canonical(const std::string& table) {
  std::istringstream lines(table);
  std::string line, out;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    if (fields.size() < 3 || fields[1] != "<START>" || fields.back() != "<END>" || fields.size() % 2 == 0)
      return "malformed line: " + line;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 2; i + 1 < fields.size(); i += 2) pairs.emplace_back(fields[i], fields[i + 1]);
    for (auto group = pairs.begin(); group != pairs.end();) {
      auto end = std::find_if(group, pairs.end(), [&](const auto& p) { return p.second != group->second; });
      std::sort(group, end);
      group = end;
    }
    out += fields[0] + ",<START>,";
    for (const auto& [word, count] : pairs) out += word + "," + count + ",";
    out += "<END>\n";
  }
  return out;
}

bool literal_context_table(const std::string& folder, int32_t word_count, int32_t vocabulary_count,
                           const std::string& table_path) {
  File vocabulary(std::fopen((folder + "most_common_words.txt").c_str(), "r"));
  File sample(std::fopen((folder + "bow0.txt").c_str(), "r"));
  if (!vocabulary || !sample) return false;
  if (word_count > BOW_MAX) word_count = BOW_MAX;
  if (word_count > 10'000'000) word_count = 10'000'000;  // the job's sample capacity

  using Slot = char[50];
  std::vector<Slot> slots(word_count > 0 ? static_cast<std::size_t>(word_count) : 0);
  int32_t n = 0;
  while (n < word_count && read_item(sample.get(), slots[static_cast<std::size_t>(n)], "%49[^,]")) ++n;
  sample.reset();

  File table(std::fopen(table_path.c_str(), "w"));
  if (!table) return false;
  std::vector<char*> list(999'996);
  std::vector<text::RankedEntry> ranked(text::kRankedListCapacity);
  char word[1024];
  for (int32_t v = 0; v < vocabulary_count && read_item(vocabulary.get(), word, "%1023[^,]"); ++v) {
    std::size_t length = 0;
    for (int32_t j = 0; j < n - 1; ++j) {
      if (std::strcmp(slots[j], word) != 0) continue;
      for (int32_t k = j - 3; k <= j + 3; ++k)
        if (k != j && k >= 0 && k < n) list[length++] = slots[k];
      if (length > 999'990) break;
    }
    std::qsort(list.data(), length, sizeof(char*), cstring_cmp);
    std::fprintf(table.get(), "%s,", word);
    std::fprintf(table.get(), "%s,", "<START>");
    int32_t run = 0, filled = 0;
    for (std::size_t p = 0; p < length; ++p) {
      if (p + 1 < length && std::strcmp(list[p], list[p + 1]) == 0) {
        ++run;
        continue;
      }
      // A run ends at p: before a different word, or at the end of the list.
      if (run >= 5 && filled < 500) {
        ranked[static_cast<std::size_t>(filled)].count = run;
        std::strcpy(ranked[static_cast<std::size_t>(filled)].word, list[p]);
        ++filled;
      }
      run = 0;
    }
    std::qsort(ranked.data(), static_cast<std::size_t>(filled), sizeof(text::RankedEntry),
               struct_cmp_by_count);
    for (int32_t e = 0; e < filled; ++e) {
      if (std::strcmp(ranked[static_cast<std::size_t>(e)].word, word) == 0) continue;
      std::fprintf(table.get(), "%s,", ranked[static_cast<std::size_t>(e)].word);
      std::fprintf(table.get(), "%d,", ranked[static_cast<std::size_t>(e)].count);
    }
    std::fprintf(table.get(), "%s\n", "<END>");
  }
  return true;
}

}  // namespace gk::context::reference
