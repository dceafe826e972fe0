/*
 * Builds the table by brute force and brings tables into a form in which two of them can be
 * compared as text. The sample is read once into fixed slots. Each vocabulary word then scans all
 * slots for its neighbours, sorts pointers to them, turns runs of equal words into counts and
 * writes one line, so the cost grows with vocabulary size times sample size. canonical() works
 * apart from this, on the finished text of a table.
 */
#include "literal_context_table.h"

#include <algorithm>
#include <array>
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

// unique_ptr skips the deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One "%[^,]," item into buf (room for width + 1 bytes), the rest of a
// longer item skipped. False when no item is left.
bool read_item(std::FILE* f, char* buf, const char* format) {
  // An empty item (two commas in a row) matches nothing and ends the reading just as the end of
  // the file does.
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
    // A word, <START>, k pairs and <END> make 3 + 2k fields, so a sound line has an odd number of
    // them.
    if (fields.size() < 3 || fields[1] != "<START>" || fields.back() != "<END>" || fields.size() % 2 == 0)
      return "malformed line: " + line;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 2; i + 1 < fields.size(); i += 2) pairs.emplace_back(fields[i], fields[i + 1]);
    // Only neighbouring pairs of equal count are sorted, so counts written in a different order
    // still show up as a difference.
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

  // Slots for the items read, however large word_count is.
  using Slot = std::array<char, 50>;
  std::vector<Slot> slots;
  for (Slot item; static_cast<int32_t>(slots.size()) < word_count && read_item(sample.get(), item.data(), "%49[^,]");)
    slots.push_back(item);
  const auto n = static_cast<int32_t>(slots.size());
  sample.reset();

  File table(std::fopen(table_path.c_str(), "w"));
  if (!table) return false;
  // Holds pointers into slots, which must not grow from here on.
  std::vector<char*> list;
  std::vector<text::RankedEntry> ranked;
  // The job reads a vocabulary item into 64 KiB and cuts a longer one there.
  std::vector<char> buffer(65537);
  char* word = buffer.data();
  for (int32_t v = 0; v < vocabulary_count && read_item(vocabulary.get(), word, "%65536[^,]"); ++v) {
    list.clear();
    for (int32_t j = 0; j < n - 1; ++j) {
      if (std::strcmp(slots[j].data(), word) != 0) continue;
      // The window is cut at the ends of the sample: j = 1 with n = 10 takes slots 0, 2, 3 and 4.
      for (int32_t k = j - 3; k <= j + 3; ++k)
        if (k != j && k >= 0 && k < n) list.push_back(slots[k].data());
      if (list.size() > 999'990) break;
    }
    const std::size_t length = list.size();
    if (length > 1) std::qsort(list.data(), length, sizeof(char*), cstring_cmp);
    std::fprintf(table.get(), "%s,", word);
    std::fprintf(table.get(), "%s,", "<START>");
    // Counts the repeats after the first occurrence: six equal words give 5 and are recorded as 5,
    // five give 4 and are dropped.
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
      // The word itself is left out only here, so it has already used one of the 500 places.
      if (std::strcmp(e.word, word) == 0) continue;
      std::fprintf(table.get(), "%s,", e.word);
      std::fprintf(table.get(), "%d,", e.count);
    }
    std::fprintf(table.get(), "%s\n", "<END>");
  }
  return true;
}

}  // namespace gk::context::reference
