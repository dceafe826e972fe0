// build_context_table on a vocabulary and a corpus sample cut from the
// input, with word_count, vocabulary_count and BOW_MAX from the input,
// against the literal job of tests/reference (the run that ends the
// sorted list recorded): the same table up to the order of equal counts, and
// the same result. A missing or unreadable input must give -1 and leave the
// earlier table as it was, with no file left behind.
//
// Input (fuzz/support/fuzz_input.h): which inputs there are (an integer 0 to
// 7: 1 no vocabulary file, 2 no sample file, 3 the sample is a folder,
// otherwise both files); word_count, vocabulary_count and BOW_MAX, each a
// small number or one of a few special ones; then the vocabulary file up to
// a '|' and the sample, the rest. Line feeds in either become tabs, since
// the comparison reads the table line by line.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "context/context_job.h"
#include "context/layout.h"
#include "graph_korvish.h"
#include "reference/graph_file_form.h"
#include "reference/literal_context_table.h"
#include "support/fuzz_input.h"
#include "support/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kSlots = gk::context::kSampleSlots;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gk::fuzz::FuzzInput in(data, size);
  const int inputs = in.integer(0, 7);
  const int broken = inputs <= 3 ? inputs : 0;
  const int32_t word_count = in.integer_or_special(-16, 233, {kSlots, kSlots + 1, INT32_MAX, INT32_MIN, -1, 0});
  const int32_t vocabulary_count =
      in.integer_or_special(-4, 245, {INT32_MAX, INT32_MIN, -1, 1000, 100'000, kSlots});
  BOW_MAX = in.integer_or_special(-16, 233, {kSlots, INT32_MAX, INT32_MIN, -1, 1, 3});
  std::string vocabulary(in.until('|')), sample(in.rest());
  std::replace(vocabulary.begin(), vocabulary.end(), '\n', '\t');
  std::replace(sample.begin(), sample.end(), '\n', '\t');

  static const std::string base = gk::fuzz::scratch_dir().string() + "/";
  static const std::string folder = [] {
    std::string f = gk::context::dataset_folder(base, "acct", "lib");
    fs::create_directories(f);
    return f;
  }();
  using gk::context::kSampleFile, gk::context::kTableFile, gk::context::kVocabularyFile;
  const std::string literal_table = folder + "literal.txt";
  std::error_code ec;
  fs::remove_all(folder + kSampleFile, ec);
  fs::remove(folder + kVocabularyFile, ec);
  if (broken != 1) gk::testing::write_file(folder + kVocabularyFile, vocabulary);
  if (broken == 3)
    fs::create_directory(folder + kSampleFile);
  else if (broken != 2)
    gk::testing::write_file(folder + kSampleFile, sample);
  const std::string earlier = "earlier table\n";
  gk::testing::write_file(folder + kTableFile, earlier);

  const int32_t result = gk::context::build_context_table(base, "acct", "lib", word_count, vocabulary_count);
  const std::string table = gk::testing::read_file(folder + kTableFile);
  if (broken >= 1 && broken <= 3) {
    FUZZ_CHECK(result == -1, "result %d with input %d broken", result, broken);
    FUZZ_CHECK(table == earlier, "the earlier table was changed");
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      FUZZ_CHECK(name == kTableFile || name == kSampleFile || name == kVocabularyFile || e.path() == literal_table,
                 "file left behind: %s", name.c_str());
    }
    return 0;
  }
  const int32_t expected = std::min({word_count, BOW_MAX, kSlots});
  FUZZ_CHECK(result == expected, "result %d, expected %d", result, expected);
  FUZZ_CHECK(gk::reference::literal_context_table(folder, word_count, vocabulary_count, literal_table),
             "the literal job cannot open its files");
  const std::string got = gk::reference::canonical_graph_file(table);
  const std::string want = gk::reference::canonical_graph_file(gk::testing::read_file(literal_table));
  FUZZ_CHECK(gk::reference::is_graph_file(got), "%s", got.c_str());
  FUZZ_CHECK(gk::reference::is_graph_file(want), "literal job: %s", want.c_str());
  FUZZ_CHECK(got == want, "table\n%s\nliteral job\n%s", got.c_str(), want.c_str());
  return 0;
}
