#pragma once
// The context table job: for each vocabulary word, the sample words that
// stand within three positions of its occurrences, counted, ranked and
// written as one line of a graph file.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gk::context {

inline constexpr int32_t kSampleSlots = 10'000'000;  // slots of the exported bow
inline constexpr std::size_t kSlotBytes = 50;        // a slot holds at most 49 bytes and a NUL
inline constexpr int32_t kGatherCap = 999'990;       // gathering stops once the list is past it
inline constexpr int32_t kContextEntries = kGatherCap + 6;  // the crossing occurrence adds up to 6
inline constexpr int32_t kMinRunValue = 5;
inline constexpr int32_t kRankedPerLine = 500;

// The job on the folder layout under base_folder, which ends in '/':
//   <base>accounts/main_accounts/<account>/<library>/datasets/ds1_core/
// holding most_common_words.txt and bow0.txt (read) and bg.txt (written).
// Returns min(word_count, BOW_MAX, kSampleSlots), or -1 after one line on
// standard error when a name is refused or a file cannot be read or written;
// bg.txt is then left as it was.
int32_t build_context_table(std::string_view base_folder, const char* account_name,
                            const char* library_name, int32_t word_count, int32_t vocabulary_count);

}  // namespace gk::context
