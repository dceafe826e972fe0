#pragma once
// The two graph jobs written as their rules read, slow and plain: items read
// one at a time, each looked up by a linear scan of vocabulary entries
// 0 .. column_limit - 1; the seven-slot window, four items always read, the
// item limit capped; row_limit - 1 lines over columns 0 .. column_limit - 2,
// counts above 4, the first 200 qualifying columns sorted by count. The
// reference that the jobs must match, in the unit tests, the fuzz target and
// the benchmark (graph files compared in the form of
// reference/graph_file_form.h). Not part of the library.
//
// Where the rules leave the choice, it does what the library chose: limits
// cut to the matrix, vocabulary entries the file does not fill are empty
// words that no item equals, words and items kept whole (any bytes, any
// length), a last corpus item without its comma is none, and a cell stops
// at the largest count.

#include <cstdint>
#include <string>
#include <type_traits>

#include "graph_korvish.h"

namespace gk::reference {

// The references' own matrix, of the exported one's shape. Like that one it
// is zero at start and never cleared by a job: a caller that wants the same
// counts as the job's gives both matrices the same content first.
using Matrix = int32_t[std::extent_v<decltype(::graph)>][std::extent_v<decltype(::graph), 1>];
Matrix& literal_matrix();

// graph_builder's arguments without the two it does not read. False when a
// file cannot be opened (the matrix may then be counted in part).
bool literal_graph_builder(const std::string& corpus_prefix, const std::string& vocabulary_path,
                           int32_t file_count, int32_t last_file_items, int32_t row_limit, int32_t column_limit,
                           int32_t vocabulary_count, const std::string& graph_path);

// graph_builder_old_works: one corpus file named in full, item_count its limit.
bool literal_graph_builder_old_works(const std::string& corpus_path, const std::string& vocabulary_path,
                                     int32_t item_count, int32_t row_limit, int32_t column_limit,
                                     int32_t vocabulary_count, const std::string& graph_path);

}  // namespace gk::reference
