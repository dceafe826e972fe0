#pragma once
// The context table job written the slow, obvious way: one pass over the
// whole sample per vocabulary word, the context list sorted as text, runs of
// equal words counted. The reference that the indexed job must match, in the
// unit tests, the fuzz target and the benchmark (compared in the form of
// reference/graph_file_form.h). Not part of the library.

#include <cstdint>
#include <string>

namespace gk::reference {

// Reads the vocabulary and the sample of the dataset folder (which ends in
// '/'; file names of context/layout.h) and writes the table to table_path.
// Follows the job's own rules for the edges: word_count is lowered to
// BOW_MAX and to the sample table's size, the run that ends the sorted list
// is recorded, sample items are cut to their slot and vocabulary items to
// 64 KiB, a last sample item without its comma is none, a sample that ends
// early is used for the items read, and a vocabulary that ends early gives
// fewer lines. Returns false when a file
// cannot be opened.
bool literal_context_table(const std::string& folder, int32_t word_count, int32_t vocabulary_count,
                           const std::string& table_path);

}  // namespace gk::reference
