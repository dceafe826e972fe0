#include "reference/literal_graph_builder.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <utility>
#include <vector>

#include "graph/window_pass.h"

namespace gk::reference {
namespace {

Matrix matrix;
constexpr int32_t kRows = std::extent_v<Matrix>;
constexpr int32_t kColumns = std::extent_v<Matrix, 1>;

// The items of a comma-terminated list as "%[^,]," reads them: every byte
// up to the next comma, then the comma; a last item without a comma too,
// in a vocabulary. In a corpus file such an item is what a writer cut short
// left, and no item. An empty item (two commas) matches nothing, and the
// list yields no item after it.
class List {
 public:
  enum class Kind { vocabulary, corpus };
  List(const std::string& path, Kind kind) : in_(path, std::ios::binary), kind_(kind) {}
  bool is_open() const { return in_.is_open(); }
  bool ended() const { return ended_; }
  bool next(std::string& item) {
    if (!ended_ && (!std::getline(in_, item, ',') || item.empty() || (kind_ == Kind::corpus && in_.eof())))
      ended_ = true;
    return !ended_;
  }

 private:
  std::ifstream in_;
  Kind kind_;
  bool ended_ = false;
};

struct Job {
  int32_t rows, columns;           // the limits, cut to the matrix
  std::vector<std::string> words;  // entries the file filled; the others are empty words

  const std::string& word(int32_t i) const {
    static const std::string empty;
    return i < static_cast<int32_t>(words.size()) ? words[i] : empty;
  }

  // Entries 0 .. columns - 1 in order, each compared with the whole item as
  // strcmp compares (a word may hold any byte, NUL included, so the lengths
  // bound it); an empty entry equals no item.
  int32_t look_up(const std::string& item) const {
    for (int32_t j = 0; j < columns && j < static_cast<int32_t>(words.size()); ++j)
      if (words[j].compare(item) == 0) return j;
    return -1;
  }

  void count(int32_t row, int32_t column) const {
    if (matrix[row][column] < INT32_MAX) ++matrix[row][column];
  }

  void window_pass(List& corpus, int64_t limit) const {
    const int64_t n = std::min<int64_t>(limit, graph::kItemLimitCap);
    std::string item;
    auto read = [&] { return corpus.next(item) ? look_up(item) : -1; };
    int32_t slot[7] = {-1, -1, -1, -1, -1, -1, -1};
    for (int k = 0; k < 4; ++k) slot[3 + k] = read();
    for (int64_t s = 7; s <= n + 2; ++s) {
      const int32_t centre = slot[3];
      if (centre >= 0 && centre < rows)
        for (int k : {0, 1, 2, 4, 5, 6})
          if (slot[k] >= 0 && slot[k] != centre && slot[k] < columns) count(centre, slot[k]);
      const int32_t incoming = s < n ? read() : -1;
      for (int k = 0; k < 6; ++k) slot[k] = slot[k + 1];
      slot[6] = incoming;
      // Once the file has ended and the window is empty, no step counts.
      if (corpus.ended() && std::count(slot, slot + 7, -1) == 7) break;
    }
  }

  void write_graph_file(std::ofstream& out) const {
    std::vector<std::pair<int32_t, const std::string*>> listed;
    for (int32_t j = 0; j < rows - 1; ++j) {
      out << word(j) << ",<START>,";
      listed.clear();
      for (int32_t k = 0; k < columns - 1; ++k) {
        if (matrix[j][k] <= 4) continue;
        if (listed.size() == 200) break;
        listed.emplace_back(matrix[j][k], &word(k));
      }
      std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
      for (const auto& [count, neighbour] : listed) out << *neighbour << ',' << count << ',';
      out << "<END>\n";
    }
  }
};

// The job's limits, and the first vocabulary_count words of the file.
bool start(Job& job, const std::string& vocabulary_path, int32_t row_limit, int32_t column_limit,
           int32_t vocabulary_count) {
  job.rows = std::clamp(row_limit, 0, kRows);
  job.columns = std::clamp(column_limit, 0, kColumns);
  List vocabulary(vocabulary_path, List::Kind::vocabulary);
  if (!vocabulary.is_open()) return false;
  for (std::string word; static_cast<int32_t>(job.words.size()) < vocabulary_count && vocabulary.next(word);)
    job.words.push_back(word);
  return true;
}

}  // namespace

Matrix& literal_matrix() { return matrix; }

bool literal_graph_builder(const std::string& corpus_prefix, const std::string& vocabulary_path,
                           int32_t file_count, int32_t last_file_items, int32_t row_limit, int32_t column_limit,
                           int32_t vocabulary_count, const std::string& graph_path) {
  Job job;
  if (!start(job, vocabulary_path, row_limit, column_limit, vocabulary_count)) return false;
  std::ofstream out(graph_path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (int32_t m = 0; m < file_count; ++m) {
    List corpus(corpus_prefix + std::to_string(m) + ".txt", List::Kind::corpus);
    if (!corpus.is_open()) return false;
    job.window_pass(corpus, m == file_count - 1 ? last_file_items : graph::kItemLimitCap);
  }
  job.write_graph_file(out);
  return static_cast<bool>(out.flush());
}

bool literal_graph_builder_old_works(const std::string& corpus_path, const std::string& vocabulary_path,
                                     int32_t item_count, int32_t row_limit, int32_t column_limit,
                                     int32_t vocabulary_count, const std::string& graph_path) {
  Job job;
  if (!start(job, vocabulary_path, row_limit, column_limit, vocabulary_count)) return false;
  List corpus(corpus_path, List::Kind::corpus);
  if (!corpus.is_open()) return false;
  job.window_pass(corpus, item_count);
  std::ofstream out(graph_path, std::ios::binary | std::ios::trunc);
  job.write_graph_file(out);
  return static_cast<bool>(out.flush());
}

}  // namespace gk::reference
