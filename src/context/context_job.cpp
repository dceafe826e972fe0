#include "context/context_job.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/huge_pages.h"
#include "common/message.h"
#include "common/output_policy.h"
#include "common/unique_fd.h"
#include "context/layout.h"
#include "context/sample_index.h"
#include "graph/graph_file.h"
#include "graph_korvish.h"
#include "text/item_reader.h"
#include "text/ranked_entry.h"

int32_t BOW_MAX = 10'000'000;
char bow[10'000'000][50];
char* context_table[999'996];

namespace gk::context {

static_assert(sizeof bow == std::size_t{kSampleSlots} * kSlotBytes);
static_assert(sizeof context_table / sizeof context_table[0] == std::size_t{kContextEntries});
static_assert(kSlotBytes <= sizeof(text::RankedEntry::word));
static_assert(kSlotBytes >= SampleIndex::kReadable);

namespace {

using text::ItemReader;

constexpr std::size_t kSampleBuffer = 1 << 20;
// Vocabulary items are read whole up to this size; a longer one is cut to
// it (it can never equal a sample word).
constexpr std::size_t kVocabularyBuffer = 1 << 16;

constexpr char kJob[] = "bow_context_table_main";

void report(std::string_view text) { msg::fail_job(kJob, text); }

// What a C string reader of the item sees: the bytes before its first NUL.
std::string_view c_text(std::string_view item) {
  const void* nul = std::memchr(item.data(), '\0', item.size());
  return nul ? item.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - item.data()))
             : item;
}

// The sample table is written from its start by every call: large pages
// make the first writes of a big sample far cheaper than page-by-page
// faults. Given once per process.
void advise_sample_table() {
  static const bool advised = (advise_huge_pages(bow, sizeof bow), true);
  (void)advised;
}

// Reads up to limit items into bow slots 0, 1, ... and indexes them. An item
// longer than a slot holds keeps its first 49 bytes; a last item without its
// comma (a writer cut short) is none, and *unterminated receives its size.
// Returns 0, or the errno of a failed read.
int read_sample(int fd, int32_t limit, SampleIndex& index, std::size_t* unterminated) {
  // Slack after the reader's buffer: the index reads a few bytes beyond an item.
  auto buffer = std::make_unique<char[]>(kSampleBuffer + SampleIndex::kReadable);
  ItemReader reader(fd, {buffer.get(), kSampleBuffer}, ItemReader::EmptyItem::ends_list,
                    ItemReader::Unterminated::dropped);
  ItemReader::Item item;
  if (limit > 0) index.reserve(static_cast<uint32_t>(limit));
  advise_sample_table();
  for (int32_t i = 0; i < limit && reader.next(item); ++i)
    index.add(c_text(item.text.substr(0, kSlotBytes - 1)), bow[i]);
  *unterminated = reader.unterminated_bytes();
  return reader.read_error();
}

// Calls fn(position, number) for every context position of the word w
// (numbers as in SampleIndex), in the order of gathering: up to three before
// and three after each of its occurrences. The last sample position is never
// a centre, and gathering ends after the occurrence that takes the list past
// the cap.
template <class Fn>
void for_each_context_position(const SampleIndex& index, uint32_t w, Fn&& fn) {
  // Occurrences lie anywhere in the sample: fetch the numbers around the
  // occurrences ahead while this one is counted.
  constexpr std::size_t kAhead = 16;
  const uint32_t n = index.size();
  const uint32_t* numbers = index.numbers();
  const std::span<const uint32_t> at = index.positions(w);
  uint32_t entries = 0;
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (i + kAhead < at.size()) __builtin_prefetch(numbers + at[i + kAhead]);
    const uint32_t j = at[i];
    if (j + 1 >= n) break;
    const uint32_t lo = j >= 3 ? j - 3 : 0;
    const uint32_t hi = std::min(j + 3, n - 1);
    for (uint32_t k = lo; k < j; ++k) fn(k, numbers[k]);
    for (uint32_t k = j + 1; k <= hi; ++k) fn(k, numbers[k]);
    entries += hi - lo;
    if (entries > static_cast<uint32_t>(kGatherCap)) break;
  }
}

// Leaves the sorted context list of the word w in context_table: its words
// in strcmp order, equal words in the order of gathering.
void fill_context_table(const SampleIndex& index, uint32_t w) {
  std::vector<uint64_t> list;  // number above, position below: sorting groups equal words
  for_each_context_position(index, w, [&](uint32_t k, uint32_t number) {
    list.push_back(uint64_t{number} << 32 | k);
  });
  std::sort(list.begin(), list.end());
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // [begin, end) of one word
  for (std::size_t i = 0; i < list.size();) {
    std::size_t end = i + 1;
    while (end < list.size() && list[end] >> 32 == list[i] >> 32) ++end;
    groups.emplace_back(i, end);
    i = end;
  }
  std::sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
    return index.before(static_cast<uint32_t>(list[a.first] >> 32), static_cast<uint32_t>(list[b.first] >> 32));
  });
  std::size_t out = 0;
  for (auto [begin, end] : groups)
    for (std::size_t i = begin; i < end; ++i) context_table[out++] = bow[list[i] & 0xffffffffu];
}

// Counts, ranks and writes the line of one vocabulary word. A context word
// gathered c times forms a run of value c - 1 (its equal neighbouring pairs
// in the sorted list); runs of value 5 or more qualify, the first 500 of
// them in strcmp order are ranked, and the word's own run takes a place but
// is not written.
class LineWriter {
 public:
  explicit LineWriter(const SampleIndex& index)
      : index_(index), count_(index.distinct()), touched_(index.distinct() + 1) {
    ranked_.reserve(kRankedPerLine);
  }

  // Returns the number of the row word, kNone when it is no sample word.
  uint32_t write(std::string_view row_word, graph::GraphFileWriter& out) {
    out.begin_line(row_word);
    ranked_.clear();
    const uint32_t w = row_word.size() < kSlotBytes ? index_.find(row_word) : SampleIndex::kNone;
    if (w != SampleIndex::kNone) rank_neighbours(w);
    for (const text::RankedEntry& e : ranked_) out.neighbour(e.word, e.count);
    out.end_line();
    return w;
  }

 private:
  void rank_neighbours(uint32_t w) {
    // Plain pointers in the hot loop. touched has room for one more than
    // every word: the slot past the last word touched is written freely.
    uint32_t* count = count_.data();
    uint32_t* touched = touched_.data();
    std::size_t n_touched = 0;
    for_each_context_position(index_, w, [&](uint32_t, uint32_t number) {
      touched[n_touched] = number;
      n_touched += count[number]++ == 0;
    });
    qualifying_.clear();
    for (std::size_t i = 0; i < n_touched; ++i) {
      const uint32_t number = touched[i];
      if (count[number] - 1 >= static_cast<uint32_t>(kMinRunValue)) qualifying_.push_back(number);
    }
    // The first 500 in word order, in any order among themselves, since
    // they are sorted by count next.
    if (qualifying_.size() > static_cast<std::size_t>(kRankedPerLine)) {
      std::nth_element(qualifying_.begin(), qualifying_.begin() + kRankedPerLine, qualifying_.end(),
                       [&](uint32_t a, uint32_t b) { return index_.before(a, b); });
      qualifying_.resize(kRankedPerLine);
    }
    for (uint32_t number : qualifying_) {
      if (number == w) continue;  // its place among the 500 is taken all the same
      std::string_view word = index_.word(number);
      text::RankedEntry& e = ranked_.emplace_back();
      e.count = static_cast<int32_t>(count[number] - 1);
      std::memcpy(e.word, word.data(), word.size());
      e.word[word.size()] = '\0';
    }
    for (std::size_t i = 0; i < n_touched; ++i) count[touched[i]] = 0;
    std::qsort(ranked_.data(), ranked_.size(), sizeof(text::RankedEntry), struct_cmp_by_count);
  }

  const SampleIndex& index_;
  std::vector<uint32_t> count_;  // by word number, zero between lines
  std::vector<uint32_t> touched_;
  std::vector<uint32_t> qualifying_;  // word numbers
  std::vector<text::RankedEntry> ranked_;
};

// Account and library must be plain folder names; false after the line
// that says which is not.
bool names_are_folders(const char* account_name, const char* library_name) {
  for (auto [what, name] : {std::pair{"account_name", account_name}, {"library_name", library_name}}) {
    if (name && is_folder_name(name)) continue;
    if (!name)
      msg::null_argument(kJob, what);
    else
      report(std::string(what) + " \"" + msg::one_line(name) + "\" is not a folder name");
    return false;
  }
  return true;
}

// The two inputs, both opened before anything is read, so that a missing
// one changes nothing; a folder fails here even when the counts would read
// nothing. The sample is a corpus file: one that an extraction job is
// writing is not read half-done.
struct Inputs {
  std::string vocabulary_path, sample_path;
  UniqueFd vocabulary, sample;

  bool open(const std::string& folder) {
    vocabulary_path = folder + kVocabularyFile;
    sample_path = folder + kSampleFile;
    if (output::Refusal why = output::open_list(vocabulary_path, vocabulary)) return refuse(vocabulary_path, why);
    if (output::Refusal why = output::open_for_reading(sample_path, sample)) return refuse(sample_path, why);
    return true;
  }
  static bool refuse(const std::string& path, const output::Refusal& why) {
    report(output::describe(path, why));
    return false;
  }
  static bool fail(const std::string& path, int err) {
    report(system_error_text(path, err));
    return false;
  }
};

// One line per vocabulary item read (a vocabulary that ends early gives
// fewer lines), then the context list of the last word left in
// context_table. False after the line that says what failed.
bool write_table(Inputs& in, const SampleIndex& index, int32_t vocabulary_count, const std::string& table_path) {
  graph::GraphFileWriter out;
  if (!out.open(table_path)) {
    report(out.error());
    return false;
  }
  auto buffer = std::make_unique<char[]>(kVocabularyBuffer);
  ItemReader reader(in.vocabulary.get(), {buffer.get(), kVocabularyBuffer});
  ItemReader::Item item;
  LineWriter lines(index);
  uint32_t last = SampleIndex::kNone;
  for (int32_t k = 0; k < vocabulary_count && reader.next(item); ++k) last = lines.write(c_text(item.text), out);
  if (reader.read_failed()) return Inputs::fail(in.vocabulary_path, reader.read_error());
  if (last != SampleIndex::kNone) fill_context_table(index, last);
  if (!out.commit()) {
    report(out.error());
    return false;
  }
  return true;
}

int32_t run_job(std::string_view base_folder, const char* account_name, const char* library_name,
                int32_t word_count, int32_t vocabulary_count) {
  if (!names_are_folders(account_name, library_name)) return -1;
  const std::string folder = dataset_folder(base_folder, account_name, library_name);
  Inputs in;
  if (!in.open(folder)) return -1;

  const int32_t limit = std::min({word_count, BOW_MAX, kSampleSlots});
  SampleIndex index;
  std::size_t unterminated = 0;
  if (const int err = read_sample(in.sample.get(), limit, index, &unterminated); err != 0) {
    Inputs::fail(in.sample_path, err);
    return -1;
  }
  if (unterminated > 0) text::note_unterminated(kJob, in.sample_path, unterminated);
  in.sample.reset();
  index.finish();
  return write_table(in, index, vocabulary_count, folder + kTableFile) ? limit : -1;
}

}  // namespace

int32_t build_context_table(std::string_view base_folder, const char* account_name,
                            const char* library_name, int32_t word_count, int32_t vocabulary_count) {
  return msg::guarded(kJob, -1, [&] {
    return run_job(base_folder, account_name, library_name, word_count, vocabulary_count);
  });
}

}  // namespace gk::context
