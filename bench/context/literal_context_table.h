#pragma once
// The context table job written the slow, obvious way: one pass over the
// whole sample per vocabulary word, the context list sorted as text, runs of
// equal words counted. Kept as the reference that the indexed job must
// match: the benchmark and the unit tests compare their tables with
// canonical().

#include <cstdint>
#include <string>

namespace gk::context::reference {

// The table with the pairs of equal count in each line put in word order,
// the one freedom the job has in what it writes; a line that is not of the
// graph file form gives a "malformed line: ..." text instead.
std::string canonical(const std::string& table);

// Reads folder + "most_common_words.txt" and folder + "bow0.txt" and writes
// the table to table_path. Follows the job's own rules for the edges: the
// run that ends the sorted list is recorded, sample items are cut to 49
// bytes and vocabulary items to 64 KiB, a sample that ends early is used for
// the items read, and a vocabulary that ends early gives fewer lines.
// Returns false when a file cannot be opened.
bool literal_context_table(const std::string& folder, int32_t word_count, int32_t vocabulary_count,
                           const std::string& table_path);

}  // namespace gk::context::reference
