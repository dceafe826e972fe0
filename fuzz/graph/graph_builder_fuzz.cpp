// graph_builder and graph_builder_old_works on a vocabulary and up to three
// corpus files cut from the input, with small (and some huge or negative)
// limits, against a small reference that follows the rules word for word:
// the linear look-up, the seven-slot window, four items always read, the
// item limit, an empty item ending a file, row_limit - 1 rows and
// column_limit - 1 columns, the threshold 4 and the first 200 qualifying
// columns. Both the touched matrix cells and the graph file must agree; the
// order of neighbours of equal count is free.
//
// Input: byte 0 flags (bit 0: graph_builder_old_works; bits 1-3: file count
// selector; bit 4: a host-left row 0 in the matrix), bytes 1-4 selectors of
// last_file_items, row_limit, column_limit and vocabulary_count, byte 5 the
// fifth argument of the old job (not read) or the seed of the host-left row;
// then the vocabulary file and corpus files 0, 1 and 2, separated by '|'.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph_korvish.h"
#include "support/fuzz_support.h"

namespace {

// The vocabulary file is cut after its 64th item, so that no index found is
// above 63; with the host-left row, every cell that can hold a count lies in
// this corner of the matrix. It is compared whole, then cleared.
constexpr int kVocabularyItems = 64;
constexpr int kHostColumns = 320;
constexpr int kRegionRows = kVocabularyItems + 8;
constexpr int kRegionColumns = kHostColumns + 8;
constexpr int32_t kItemCap = 10'000'000;

int32_t pick(uint8_t b, int32_t offset, std::initializer_list<int32_t> specials) {
  const auto n = static_cast<int>(specials.size());
  if (b >= 256 - n) return specials.begin()[b - (256 - n)];
  return static_cast<int32_t>(b % 80) + offset;
}

// The items of a comma-terminated list as "%[^,]," reads them: up to each
// comma, a last one without a comma too; an empty item ends the list.
std::vector<std::string> list_items(std::string_view content) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t comma = content.find(',', pos);
    std::size_t end = comma == std::string_view::npos ? content.size() : comma;
    if (end == pos) break;
    items.emplace_back(content.substr(pos, end - pos));
    pos = end + 1;
  }
  return items;
}

struct Reference {
  int32_t rows, columns;  // the limits, cut to the matrix
  std::vector<std::string> words;  // the filled entries; every other entry is the empty word
  std::vector<int32_t> cells = std::vector<int32_t>(std::size_t{kRegionRows} * kRegionColumns);

  int32_t& cell(int32_t r, int32_t k) { return cells[static_cast<std::size_t>(r) * kRegionColumns + k]; }
  std::string word(int32_t i) const { return i < static_cast<int32_t>(words.size()) ? words[i] : std::string(); }

  // Entries 0 .. columns - 1 in order; an empty entry never equals an item.
  int32_t look_up(const std::string& item) const {
    for (int32_t j = 0; j < columns && j < static_cast<int32_t>(words.size()); ++j)
      if (words[j] == item) return j;
    return -1;
  }

  void window_pass(const std::vector<std::string>& items, int64_t n) {
    std::size_t next = 0;
    auto read = [&]() { return next < items.size() ? look_up(items[next++]) : -1; };
    int32_t slot[7] = {-1, -1, -1, -1, -1, -1, -1};
    for (int k = 0; k < 4; ++k) slot[3 + k] = read();
    for (int64_t s = 7; s <= n + 2; ++s) {
      const int32_t centre = slot[3];
      if (centre >= 0 && centre < rows)
        for (int k : {0, 1, 2, 4, 5, 6})
          if (slot[k] >= 0 && slot[k] != centre && slot[k] < columns) ++cell(centre, slot[k]);
      const int32_t incoming = s < n ? read() : -1;
      for (int k = 0; k < 6; ++k) slot[k] = slot[k + 1];
      slot[6] = incoming;
      // Past the end of the file, once the window is empty, no step counts.
      if (next == items.size() && std::count(slot, slot + 7, -1) == 7) break;
    }
  }

  // Row j's listed neighbours as (count, word), the order the job must keep:
  // counts never rising; equal counts in word order here (the free part).
  std::vector<std::pair<int32_t, std::string>> listed(int32_t j) {
    std::vector<std::pair<int32_t, std::string>> out;
    if (j >= kRegionRows) return out;  // rows past the corner hold nothing
    for (int32_t k = 0; k < columns - 1 && k < kRegionColumns; ++k) {
      if (cell(j, k) <= 4) continue;
      if (out.size() == 200) break;
      out.emplace_back(cell(j, k), word(k));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    return out;
  }
};

// The field of text that starts at pos and ends at the next comma, which is
// consumed; false when there is no comma.
bool field(const std::string& text, std::size_t& pos, std::string& out) {
  std::size_t comma = text.find(',', pos);
  if (comma == std::string::npos) return false;
  out = text.substr(pos, comma - pos);
  pos = comma + 1;
  return true;
}

void check_graph_file(const std::string& text, Reference& ref) {
  std::size_t pos = 0;
  for (int32_t j = 0; j < ref.rows - 1; ++j) {
    const std::string head = ref.word(j) + ",<START>,";
    FUZZ_CHECK(text.compare(pos, head.size(), head) == 0, "line %d does not begin with its word", j);
    pos += head.size();
    const auto want = ref.listed(j);
    // Words hold no comma: with the number of pairs known, the line splits
    // one way only.
    std::vector<std::pair<int32_t, std::string>> got;
    for (std::size_t i = 0; i < want.size(); ++i) {
      std::string word, count;
      FUZZ_CHECK(field(text, pos, word) && field(text, pos, count), "line %d ends after %zu of %zu neighbours", j,
                 i, want.size());
      FUZZ_CHECK(!count.empty() && count.find_first_not_of("0123456789") == std::string::npos && count.size() < 10,
                 "line %d: count '%s'", j, count.c_str());
      got.emplace_back(std::stoi(count), word);
    }
    FUZZ_CHECK(text.compare(pos, 6, "<END>\n") == 0, "line %d: more neighbours than the %zu listed", j,
               want.size());
    pos += 6;
    for (std::size_t i = 1; i < got.size(); ++i)
      FUZZ_CHECK(got[i - 1].first >= got[i].first, "line %d: counts rise", j);
    std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (std::size_t i = 0; i < want.size(); ++i)
      FUZZ_CHECK(got[i] == want[i], "line %d, neighbour %zu: '%s' %d, reference '%s' %d", j, i, got[i].second.c_str(),
                 got[i].first, want[i].second.c_str(), want[i].first);
  }
  FUZZ_CHECK(pos == text.size(), "%zu bytes after the last of %d lines", text.size() - pos, ref.rows - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint8_t flags = data[0];
  const bool old_works = flags & 1;
  const int32_t file_count = ((flags >> 1) & 7) % 5 - 1;  // -1 .. 3
  const bool host_row = flags & 16;
  const int32_t items = pick(data[1], -8, {9'999'999, kItemCap, kItemCap + 1, INT32_MAX, INT32_MIN, 1 << 30});
  int32_t row_limit = pick(data[2], -4, {5999, 6000, 6001, 7000, INT32_MAX, INT32_MIN});
  int32_t column_limit = pick(data[3], -4, {11999, 12000, 12001, 20000, INT32_MAX, INT32_MIN});
  const int32_t vocabulary_count = pick(data[4], -4, {6000, 12000, 12001, 100'000, INT32_MAX, INT32_MIN});
  // Not both huge: 6,000 rows of 12,000 columns would make each run slow.
  if (row_limit > 100 && column_limit > 100) column_limit %= 80;
  const uint8_t extra = data[5];

  std::vector<std::string> parts(4);
  {
    std::string_view rest(reinterpret_cast<const char*>(data) + 6, size - 6);
    for (std::size_t i = 0; i < parts.size() && !rest.empty(); ++i) {
      std::size_t bar = i + 1 < parts.size() ? rest.find('|') : std::string_view::npos;
      parts[i] = std::string(rest.substr(0, bar));
      rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    }
  }
  // Cut the vocabulary after its kVocabularyItems-th comma.
  for (std::size_t pos = 0, n = 0; (pos = parts[0].find(',', pos)) != std::string::npos; ++pos)
    if (++n == kVocabularyItems) {
      parts[0].resize(pos + 1);
      break;
    }

  const auto& dir = gk::fuzz::scratch_dir();
  const std::string vocabulary_path = dir / "v.txt", prefix = dir / "c", graph_path = dir / "g.txt";
  gk::testing::write_file(vocabulary_path, parts[0]);
  for (int m = 0; m < 3; ++m) gk::testing::write_file(prefix + std::to_string(m) + ".txt", parts[1 + m]);

  Reference ref;
  ref.rows = std::clamp(row_limit, 0, 6000);
  ref.columns = std::clamp(column_limit, 0, 12000);
  ref.words = list_items(parts[0]);
  if (ref.words.size() > static_cast<std::size_t>(std::max(vocabulary_count, 0)))
    ref.words.resize(static_cast<std::size_t>(std::max(vocabulary_count, 0)));
  FUZZ_CHECK(ref.words.size() <= kVocabularyItems, "vocabulary not cut");

  // The host may leave counts in the matrix: row 0 over kHostColumns
  // columns, more than 200 of them above the threshold.
  if (host_row) {
    for (int32_t k = 0; k < kHostColumns; ++k) {
      const int32_t v = static_cast<int32_t>(((extra + 1u) * 2654435761u * static_cast<uint32_t>(k + 1)) >> 28);
      graph[0][k] = v;
      ref.cell(0, k) = v;
    }
  }

  int32_t result;
  if (old_works) {
    result = graph_builder_old_works(nullptr, nullptr, (prefix + "0.txt").c_str(), vocabulary_path.c_str(), extra,
                                     items, row_limit, column_limit, vocabulary_count, graph_path.c_str());
    ref.window_pass(list_items(parts[1]), std::min(items, kItemCap));
  } else {
    result = graph_builder(nullptr, nullptr, prefix.c_str(), vocabulary_path.c_str(), file_count, items, row_limit,
                           column_limit, vocabulary_count, graph_path.c_str());
    for (int32_t m = 0; m < file_count; ++m)
      ref.window_pass(list_items(parts[1 + m]), m == file_count - 1 ? std::min(items, kItemCap) : kItemCap);
  }
  FUZZ_CHECK(result == 0, "result %d", result);

  for (int32_t r = 0; r < kRegionRows; ++r)
    for (int32_t k = 0; k < kRegionColumns; ++k)
      FUZZ_CHECK(graph[r][k] == ref.cell(r, k), "cell %d, %d holds %d, reference %d", r, k, graph[r][k],
                 ref.cell(r, k));
  check_graph_file(gk::testing::read_file(graph_path), ref);

  for (int32_t r = 0; r < kRegionRows; ++r) std::memset(graph[r], 0, sizeof(int32_t) * kRegionColumns);
  return 0;
}
