/*
 * Counts which vocabulary words stand within three places of one another in the corpus files and
 * writes the frequent neighbours of a word as one line. literal_graph_builder loads the
 * vocabulary, window_pass turns each file into indices through read_item and adds to
 * literal_graph, and the rows are then filtered, sorted and printed. The matrix is static and not
 * cleared here, so a second call in one process adds to the first one's counts.
 */
#include "literal_graph_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "graph_korvish.h"
#include "text/ranked_entry.h"

namespace {

int32_t literal_graph[6000][12000];
gk::text::RankedEntry ranked_list[gk::text::kRankedListCapacity];

int32_t look_up(const char* item, char (*vocabulary)[25], int32_t column_limit) {
  // The first match wins, so a word listed twice is counted under its lower index.
  for (int32_t j = 0; j < column_limit; ++j)
    if (std::strcmp(item, vocabulary[j]) == 0) return j;
  return -1;
}

int32_t read_item(FILE* corpus, char* item, char (*vocabulary)[25], int32_t column_limit) {
  if (std::fscanf(corpus, "%[^,],", item) != 1) return -1;
  return look_up(item, vocabulary, column_limit);
}

void window_pass(FILE* corpus, int32_t n, char (*vocabulary)[25], int32_t row_limit, int32_t column_limit) {
  char item[1000];
  // Slot 3 is the centre, 0 to 2 the items before it, 4 to 6 those after. An item outside the
  // vocabulary is -1 but still takes a slot, so it keeps its neighbours one place further apart.
  int32_t slot[7] = {-1, -1, -1, -1, -1, -1, -1};
  for (int k = 0; k < 4; ++k) slot[3 + k] = read_item(corpus, item, vocabulary, column_limit);
  for (int32_t s = 7; s <= n + 2; ++s) {
    int32_t centre = slot[3];
    if (centre >= 0 && centre < row_limit)
      for (int k : {0, 1, 2, 4, 5, 6})
        if (slot[k] >= 0 && slot[k] != centre && slot[k] < column_limit) literal_graph[centre][slot[k]] += 1;
    int32_t incoming = s < n ? read_item(corpus, item, vocabulary, column_limit) : -1;
    for (int k = 0; k < 6; ++k) slot[k] = slot[k + 1];
    slot[6] = incoming;
  }
}

}  // namespace

int32_t literal_graph_builder(void*, void*, const char* corpus_prefix, const char* vocabulary_path,
                              int32_t file_count, int32_t last_file_items, int32_t row_limit,
                              int32_t column_limit, int32_t vocabulary_count, const char* graph_path) {
  auto* vocabulary = static_cast<char(*)[25]>(std::calloc(static_cast<std::size_t>(vocabulary_count), 25));
  FILE* vf = std::fopen(vocabulary_path, "r");
  for (int32_t i = 0; i < vocabulary_count; ++i)
    if (std::fscanf(vf, "%[^,],", vocabulary[i]) != 1) vocabulary[i][0] = '\0';
  std::fclose(vf);
  FILE* out = std::fopen(graph_path, "w");
  for (int32_t m = 0; m < file_count; ++m) {
    char name[4096];
    std::snprintf(name, sizeof name, "%s%d.txt", corpus_prefix, m);
    FILE* corpus = std::fopen(name, "r");
    int32_t n = m == file_count - 1 ? last_file_items : 10000000;
    if (n > 10000000) n = 10000000;
    window_pass(corpus, n, vocabulary, row_limit, column_limit);
    std::fclose(corpus);
  }
  for (int32_t j = 0; j < row_limit - 1; ++j) {
    std::fprintf(out, "%s,<START>,", vocabulary[j]);
    int listed = 0;
    for (int32_t k = 0; k < column_limit - 1; ++k) {
      if (literal_graph[j][k] > 4) {
        // The cut comes before the sort: a row with more than 200 counts of 5 or higher keeps
        // those in the lowest columns, not the highest counts.
        if (listed == 200) break;
        ranked_list[listed].count = literal_graph[j][k];
        std::strcpy(ranked_list[listed].word, vocabulary[k]);
        ++listed;
      }
    }
    if (listed > 0) std::qsort(ranked_list, static_cast<std::size_t>(listed), sizeof ranked_list[0], struct_cmp_by_count);
    for (int i = 0; i < listed; ++i) {
      std::fprintf(out, "%s,", ranked_list[i].word);
      std::fprintf(out, "%d,", ranked_list[i].count);
    }
    std::fprintf(out, "%s\n", "<END>");
  }
  std::fclose(out);
  std::free(vocabulary);
  return 0;
}
