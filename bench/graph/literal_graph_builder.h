#pragma once
// The graph job written exactly as its description reads: one formatted read
// per item, a linear scan of the vocabulary per look-up, a full scan of the
// matrix for the output. Benchmark reference only, not part of the library.

#include <cstdint>

int32_t literal_graph_builder(void*, void*, const char* corpus_prefix, const char* vocabulary_path,
                              int32_t file_count, int32_t last_file_items, int32_t row_limit,
                              int32_t column_limit, int32_t vocabulary_count, const char* graph_path);
