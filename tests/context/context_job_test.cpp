#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "context/context_job.h"
#include "graph_korvish.h"
#include "common/output_policy.h"
#include "reference/graph_file_form.h"
#include "reference/literal_context_table.h"
#include "support/child_process.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gk::context::build_context_table;
using gk::reference::literal_context_table;
using gk::testing::read_file;
using gk::testing::TempDir;
using gk::testing::write_file;
using namespace std::string_literals;

std::string join(const std::vector<std::string>& items) {
  std::string s;
  for (const auto& i : items) s += i + ",";
  return s;
}

// Seven items with the centre in the middle: the centre's only neighbours
// within three positions are six copies of word.
std::string block(const std::string& word, const std::string& centre) {
  return join({word, word, word, centre, word, word, word});
}

const std::string kWorkedSample = "cat,ant,bee,yak,cat,ant,bee,yak,cat,ant,bee,yak,cat,ant,";

// A table in the form that tables equal up to the order of equal counts share.
std::string canonical(const std::string& table) { return gk::reference::canonical_graph_file(table); }

struct BowMaxGuard {
  int32_t saved = BOW_MAX;
  ~BowMaxGuard() { BOW_MAX = saved; }
};

class ContextJob : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder); }

  void inputs(const std::string& vocabulary, const std::string& sample) {
    write_file(folder + "most_common_words.txt", vocabulary);
    write_file(folder + "bow0.txt", sample);
  }
  int32_t run(int32_t word_count, int32_t vocabulary_count) {
    return build_context_table(base, "acct", "lib", word_count, vocabulary_count);
  }
  std::string table() const { return read_file(folder + "bg.txt"); }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  std::string base = dir.path().string() + "/";
  std::string folder = base + "accounts/main_accounts/acct/lib/datasets/ds1_core/";
};

TEST_F(ContextJob, WorkedExampleKeepsTheRunThatSortsLast) {
  inputs("cat,", kWorkedSample);
  write_file(folder + "bg.txt", "old table\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(14, 1), 14);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::string t = table();
  EXPECT_EQ(canonical(t), "cat,<START>,ant,6,bee,5,yak,5,<END>\n") << t;
  EXPECT_EQ(t.rfind("cat,<START>,ant,6,", 0), 0u) << t;
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"bg.txt", "bow0.txt", "most_common_words.txt"}));
  for (int i = 0; i < 14; ++i) EXPECT_STREQ(bow[i], i % 4 == 0 ? "cat" : i % 4 == 1 ? "ant" : i % 4 == 2 ? "bee" : "yak");
}

struct LineCase {
  const char* name;
  std::string vocabulary, sample;
  int32_t word_count, vocabulary_count;
  std::string expected;
  int32_t result;
};

TEST_F(ContextJob, Lines) {
  const LineCase cases[] = {
      {"absent word", "dog,", kWorkedSample, 14, 1, "dog,<START>,<END>\n", 14},
      // x at 3 gathers six a; x at the last position would add three more.
      {"last position is no centre", "x,", "a,a,a,x,a,a,a,x,", 8, 1, "x,<START>,a,5,<END>\n", 8},
      {"found 6 times gives 5, found 5 times nothing", "x,",
       block("b", "x") + "c,c,c,x,c,c,q,", 14, 1, "x,<START>,b,5,<END>\n", 14},
      {"markers are words, own run left out", "x,[block_id=2],",
       "[block_id=2],[block_id=2],[block_id=2],x,<doc_id=7>,<doc_id=7>,<doc_id=7>,"
       "[block_id=2],[block_id=2],[block_id=2],x,<doc_id=7>,<doc_id=7>,<doc_id=7>,end,",
       15, 2,
       "x,<START>,<doc_id=7>,5,[block_id=2],5,<END>\n"
       "[block_id=2],<START>,<doc_id=7>,11,x,5,<END>\n",
       15},
      {"an item ends at a NUL byte", "x,", "b\0z,b,b,x,b,b,b,"s, 7, 1, "x,<START>,b,5,<END>\n", 7},
      {"word count 1", "x,y,", block("b", "x"), 1, 2, "x,<START>,<END>\ny,<START>,<END>\n", 1},
      {"word count 0", "x,", block("b", "x"), 0, 1, "x,<START>,<END>\n", 0},
      {"negative word count", "x,", block("b", "x"), -3, 1, "x,<START>,<END>\n", -3},
      {"sample shorter than word count", "x,", block("b", "x"), 100, 1, "x,<START>,b,5,<END>\n", 100},
      {"vocabulary count 0", "x,", block("b", "x"), 7, 0, "", 7},
      {"negative vocabulary count", "x,", block("b", "x"), 7, -2, "", 7},
      {"vocabulary ends at an empty item", "x,,b,", block("b", "x"), 7, 5, "x,<START>,b,5,<END>\n", 7},
      {"vocabulary ends at end of file", "b,x", block("b", "x"), 7, 5,
       "b,<START>,<END>\nx,<START>,b,5,<END>\n", 7},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    inputs(c.vocabulary, c.sample);
    EXPECT_EQ(run(c.word_count, c.vocabulary_count), c.result);
    std::string t = table();
    EXPECT_EQ(canonical(t), c.expected) << t;
  }
}

TEST_F(ContextJob, BowMaxLowersTheWordCountAndIsReadAtEachCall) {
  BowMaxGuard guard;
  std::vector<std::string> items;
  for (int i = 0; i < 100; ++i) items.push_back("f" + std::to_string(i));
  inputs("x,", join(items) + block("b", "x") + join(items));
  std::strcpy(bow[100], "untouched");

  BOW_MAX = 100;
  EXPECT_EQ(run(1000, 1), 100);
  EXPECT_EQ(table(), "x,<START>,<END>\n");
  EXPECT_STREQ(bow[99], "f99");
  EXPECT_STREQ(bow[100], "untouched");

  BOW_MAX = 107;
  EXPECT_EQ(run(1000, 1), 107);
  EXPECT_EQ(table(), "x,<START>,b,5,<END>\n");
  EXPECT_STREQ(bow[106], "b");
}

TEST_F(ContextJob, ShortSampleUsesOnlyTheItemsRead) {
  BowMaxGuard guard;
  BOW_MAX = INT32_MAX;
  // Slots past the sample hold the vocabulary word: counted, they would
  // change the line.
  for (int i = 7; i < 40; ++i) std::strcpy(bow[i], "x");
  inputs("x,", block("b", "x"));
  EXPECT_EQ(run(INT32_MAX, 1), gk::context::kSampleSlots);
  EXPECT_EQ(table(), "x,<START>,b,5,<END>\n");
  EXPECT_STREQ(bow[7], "x");
}

TEST_F(ContextJob, LongItemsAreCutToTheirSlot) {
  const std::string long_word(60, 'q'), huge(3 << 20, 'h');
  inputs("x," + long_word + ",", block(long_word, "x") + huge + ",y,");
  EXPECT_EQ(run(9, 2), 9);
  const std::string cut(49, 'q');
  EXPECT_EQ(table(), "x,<START>," + cut + ",5,<END>\n" + long_word + ",<START>,<END>\n");
  EXPECT_EQ(std::string(bow[0]), cut);
  EXPECT_EQ(std::string(bow[7]), std::string(49, 'h'));
  EXPECT_STREQ(bow[8], "y");
}

TEST_F(ContextJob, FirstFiveHundredRunsInWordOrderOwnRunTakingAPlace) {
  // The vocabulary word a stands among its own copies, then at the centre
  // of blocks of w000 ... w509. zz keeps the copies of a apart from the blocks.
  std::string sample = join({"zz", "zz", "zz", "a", "a", "a", "a", "a", "a", "a", "zz", "zz", "zz"});
  auto name = [](int i) {
    char s[8];
    std::snprintf(s, sizeof s, "w%03d", i);
    return std::string(s);
  };
  for (int i = 0; i < 510; ++i) {
    sample += block(name(i), "a");
    if (i == 0 || i == 505) sample += block(name(i), "a");  // run value 11
  }
  inputs("a,", sample);
  int32_t items = 13 + 512 * 7;
  EXPECT_EQ(run(items, 1), items);

  // Places: a (own run), w000 ... w498. w499 on and the larger w505 miss out.
  std::string expected = "a,<START>,w000,11,";
  for (int i = 1; i <= 498; ++i) expected += name(i) + ",5,";
  expected += "<END>\n";
  std::string t = table();
  EXPECT_EQ(canonical(t), expected) << t.substr(0, 200);
}

TEST_F(ContextJob, GatheringStopsAfterTheOccurrenceThatCrossesTheCap) {
  // x at the odd positions 3 ... 333333, six entries each: the first 166665
  // occurrences gather exactly 999990 entries, not past the cap, so the next
  // one is gathered too and fills the list, all 999996 entries of the table
  // (b, c and d after it; the one before reaches b). The later x, among e,
  // are never reached.
  std::string sample = "a,a,a,";
  sample.reserve(1'400'000);
  for (int i = 0; i < 166'665; ++i) sample += "x,a,";
  sample += "x,b,c,d,";
  for (int i = 0; i < 10; ++i) sample += "x,e,";
  inputs("x,", sample);
  std::fill(std::begin(context_table), std::end(context_table), nullptr);
  const int32_t items = 3 + 2 * 166'665 + 4 + 20;
  EXPECT_EQ(run(items, 1), items);
  EXPECT_EQ(table(), "x,<START>,a,666661,<END>\n");

  const long entries = std::extent_v<decltype(context_table)>;
  ASSERT_NE(context_table[entries - 1], nullptr);
  std::vector<std::string> distinct;
  for (long i = 0; i < entries; ++i) {
    ASSERT_GE(context_table[i], bow[0]);
    ASSERT_LT(context_table[i], bow[items]);
    if (i > 0) ASSERT_LE(std::strcmp(context_table[i - 1], context_table[i]), 0) << i;
    if (distinct.empty() || distinct.back() != context_table[i]) distinct.push_back(context_table[i]);
  }
  EXPECT_EQ(distinct, (std::vector<std::string>{"a", "b", "c", "d", "x"}));
  EXPECT_STREQ(context_table[666'661], "a");
  EXPECT_STREQ(context_table[666'662], "b");
  EXPECT_STREQ(context_table[666'663], "b");
  EXPECT_STREQ(context_table[666'664], "c");
  EXPECT_STREQ(context_table[666'665], "d");
  EXPECT_STREQ(context_table[666'666], "x");
}

TEST_F(ContextJob, LeavesTheSortedContextListOfTheLastWord) {
  inputs("ant,cat,", kWorkedSample);
  std::fill(context_table, context_table + 64, nullptr);
  EXPECT_EQ(run(14, 2), 14);
  std::vector<std::string> list;
  for (int i = 0; context_table[i]; ++i) {
    ASSERT_GE(context_table[i], bow[0]);
    ASSERT_LT(context_table[i], bow[14]);
    list.push_back(context_table[i]);
  }
  std::vector<std::string> expected(7, "ant");
  expected.insert(expected.end(), 6, "bee");
  expected.insert(expected.end(), 6, "yak");
  EXPECT_EQ(list, expected);
}

TEST_F(ContextJob, RefusesNamesThatAreNoFolderNames) {
  struct Case {
    const char* account;
    const char* library;
    const char* message;
  };
  const Case cases[] = {
      {"", "lib", "account_name \"\" is not a folder name"},
      {".", "lib", "account_name \".\" is not a folder name"},
      {"..", "lib", "account_name \"..\" is not a folder name"},
      {"acct/lib", "x", "account_name \"acct/lib\" is not a folder name"},
      {"acct", "..", "library_name \"..\" is not a folder name"},
      {"acct", "/", "library_name \"/\" is not a folder name"},
      {nullptr, "lib", "account_name is NULL"},
      {"acct", nullptr, "library_name is NULL"},
  };
  std::strcpy(bow[0], "untouched");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account ? c.account : "(null)") + " / " + (c.library ? c.library : "(null)"));
    // Inputs where the name would lead, so that a job that took the name
    // would find them and write a table.
    std::string would_be;
    if (c.account && c.library) {
      would_be = base + "accounts/main_accounts/" + c.account + "/" + c.library + "/datasets/ds1_core/";
      std::error_code ec;
      fs::create_directories(would_be, ec);
      write_file(would_be + "most_common_words.txt", "cat,");
      write_file(would_be + "bow0.txt", kWorkedSample);
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(build_context_table(base, c.account, c.library, 14, 1), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "bow_context_table_main: "s + c.message + "\n");
    if (!would_be.empty()) EXPECT_FALSE(fs::exists(would_be + "bg.txt"));
  }
  EXPECT_STREQ(bow[0], "untouched");
}

TEST_F(ContextJob, MessagesStayOnOneLine) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(build_context_table(base, "ac\nct", "l\x7f", 14, 1), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "bow_context_table_main: " + base +
                "accounts/main_accounts/ac\\nct/l\\x7f/datasets/ds1_core/most_common_words.txt: No such file or "
                "directory\n");
}

TEST_F(ContextJob, InputThatCannotBeReadLeavesTheTableAlone) {
  struct Case {
    const char* name;
    bool vocabulary_is_folder, sample_is_folder;
    const char* missing;  // file not created
    std::string message;
  };
  const Case cases[] = {
      {"no vocabulary", false, false, "most_common_words.txt",
       folder + "most_common_words.txt: No such file or directory"},
      {"no sample", false, false, "bow0.txt", folder + "bow0.txt: No such file or directory"},
      {"sample unreadable", false, true, nullptr, folder + "bow0.txt: Is a directory"},
      {"vocabulary unreadable", true, false, nullptr, folder + "most_common_words.txt: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    write_file(folder + "bg.txt", "previous\n");
    for (auto [file, as_folder, content] : {std::tuple{"most_common_words.txt", c.vocabulary_is_folder, "cat,"},
                                            {"bow0.txt", c.sample_is_folder, kWorkedSample.c_str()}}) {
      if (c.missing && std::strcmp(c.missing, file) == 0) continue;
      if (as_folder)
        fs::create_directory(folder + file);
      else
        write_file(folder + file, content);
    }
    std::strcpy(bow[0], "untouched");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(14, 1), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "bow_context_table_main: " + c.message + "\n");
    EXPECT_EQ(table(), "previous\n");
    if (!c.vocabulary_is_folder) EXPECT_STREQ(bow[0], "untouched");  // nothing was read
    for (const auto& name : folder_entries()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

// An input that opens and then fails to read is a failure of the job, as
// one that does not open: no table from what was read so far. /proc/self/mem
// is a regular file that opens, and reading its first page (never mapped)
// fails with EIO.
TEST_F(ContextJob, InputWhoseReadFailsLeavesTheTableAlone) {
  const std::string failing = "/proc/self/mem";
  for (const char* input : {"most_common_words.txt", "bow0.txt"}) {
    SCOPED_TRACE(input);
    inputs("cat,", kWorkedSample);
    write_file(folder + "bg.txt", "previous\n");
    fs::remove(folder + input);
    fs::create_symlink(failing, folder + input);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(14, 1), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "bow_context_table_main: " + folder + input + ": " + std::strerror(EIO) + "\n");
    EXPECT_EQ(table(), "previous\n");
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"bg.txt", "bow0.txt", "most_common_words.txt"}));
  }
}

// A folder in place of an input fails even when the counts read nothing
// from it: the job must not write a table from an input it cannot read.
TEST_F(ContextJob, FolderInputFailsWhateverTheCounts) {
  struct Case {
    const char* folder_input;
    int32_t word_count, vocabulary_count;
  };
  const Case cases[] = {
      {"bow0.txt", 0, 1},
      {"bow0.txt", -5, 0},
      {"most_common_words.txt", 14, 0},
      {"most_common_words.txt", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder_input) + " " + std::to_string(c.word_count) + " " +
                 std::to_string(c.vocabulary_count));
    fs::remove_all(folder);
    fs::create_directories(folder);
    inputs("cat,", kWorkedSample);
    fs::remove(folder + c.folder_input);
    fs::create_directory(folder + c.folder_input);
    write_file(folder + "bg.txt", "previous\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(c.word_count, c.vocabulary_count), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "bow_context_table_main: " + folder + c.folder_input + ": Is a directory\n");
    EXPECT_EQ(table(), "previous\n");
  }
}

// An input that is a character device (here through a link of the user's
// own, which is followed) is refused before anything is read: /dev/zero
// would be read for ever. In a child that an alarm would stop.
TEST_F(ContextJob, CharacterDeviceInputsAreRefused) {
  for (const char* device_input : {"bow0.txt", "most_common_words.txt"}) {
    SCOPED_TRACE(device_input);
    fs::remove_all(folder);
    fs::create_directories(folder);
    inputs("cat,", kWorkedSample);
    fs::remove(folder + device_input);
    fs::create_symlink("/dev/zero", folder + device_input);
    write_file(folder + "bg.txt", "previous\n");
    gk::testing::ChildOutput o = gk::testing::run_in_child_with_output([&] {
      ::alarm(20);
      return run(14, 3);
    });
    ASSERT_TRUE(o.finished) << "the job did not end";
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.err, "bow_context_table_main: " + folder + device_input +
                         ": a character device is not read as a list (a file, a pipe or a FIFO is)\n");
    EXPECT_EQ(table(), "previous\n");
  }
}

// A sample whose writer a full disk stopped inside an item (the last x
// lost its comma): that x is no sample item, so cat has five x about it, a
// run of 4, too few to be listed. One note names the file.
TEST_F(ContextJob, SampleItemCutShortByAFullDiskIsNotCounted) {
  write_file(folder + "most_common_words.txt", "cat,");
  const std::string sample = join({"x", "x", "x", "cat", "x", "x", "x"});
  ASSERT_TRUE(gk::testing::write_until_the_file_size_limit(folder + "bow0.txt", sample, sample.size() - 1));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(100, 1), 100);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "bow_context_table_main: note: " + folder +
                "bow0.txt: an unfinished last item (1 byte after the last comma; its writer may have been cut "
                "short) was not counted\n");
  EXPECT_EQ(table(), "cat,<START>,<END>\n");
  // The whole sample lists x.
  write_file(folder + "bow0.txt", sample);
  EXPECT_EQ(run(100, 1), 100);
  EXPECT_EQ(table(), "cat,<START>,x,5,<END>\n");
}

TEST_F(ContextJob, TableThatCannotBePutInPlaceIsReported) {
  inputs("cat,", kWorkedSample);
  fs::create_directory(folder + "bg.txt");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(14, 1), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "bow_context_table_main: " + folder + "bg.txt: Is a directory\n");
  EXPECT_TRUE(fs::is_directory(folder + "bg.txt"));
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"bg.txt", "bow0.txt", "most_common_words.txt"}));
}

// Random samples against the literal job: same table up to the order of
// equal counts, at every threshold and window edge that chance produces.
TEST_F(ContextJob, MatchesTheLiteralJob) {
  const int alphabets[] = {3, 12, 40};
  bool threshold_reached = false;
  for (int seed = 0; seed < 12; ++seed) {
    std::mt19937 random(static_cast<unsigned>(seed));
    const int alphabet = alphabets[seed % 3];
    std::vector<std::string> words = {"<doc_id=1>", "[block_id=3]"};
    for (int i = 0; i < alphabet; ++i) words.push_back("w" + std::to_string(i));
    std::geometric_distribution<int> pick(3.0 / alphabet);
    std::vector<std::string> sample;
    for (int i = 0; i < 600; ++i) sample.push_back(words[std::min<std::size_t>(pick(random), words.size() - 1)]);
    std::vector<std::string> vocabulary = words;
    vocabulary.push_back("absent");
    std::shuffle(vocabulary.begin(), vocabulary.end(), random);
    inputs(join(vocabulary), join(sample));
    const int32_t word_count = seed % 2 ? 600 : 587;
    const auto vocabulary_count = static_cast<int32_t>(vocabulary.size());

    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_EQ(run(word_count, vocabulary_count), word_count);
    ASSERT_TRUE(literal_context_table(folder, word_count, vocabulary_count, folder + "literal.txt"));
    std::string fast = canonical(table()), literal = canonical(read_file(folder + "literal.txt"));
    ASSERT_TRUE(gk::reference::is_graph_file(literal)) << literal;
    threshold_reached |= literal.find(",5,") != std::string::npos;
    EXPECT_EQ(fast, literal);
  }
  EXPECT_TRUE(threshold_reached) << "some sample should give a run of exactly 5";
}

TEST_F(ContextJob, BowMaxAtOrBelowZeroReadsNothing) {
  BowMaxGuard guard;
  inputs("x,", block("b", "x"));
  for (int32_t bow_max : {0, -5, INT32_MIN}) {
    SCOPED_TRACE(bow_max);
    BOW_MAX = bow_max;
    std::strcpy(bow[0], "untouched");
    EXPECT_EQ(run(7, 1), bow_max);
    EXPECT_EQ(table(), "x,<START>,<END>\n");
    EXPECT_STREQ(bow[0], "untouched");
  }
}

TEST_F(ContextJob, VocabularyItemPast64KiBIsCutThereAndTheNextOneRead) {
  const std::string huge(100'000, 'v');
  inputs("x," + huge + ",x,", block("b", "x"));
  EXPECT_EQ(run(7, 3), 7);
  EXPECT_EQ(table(), "x,<START>,b,5,<END>\n" + huge.substr(0, 65536) + ",<START>,<END>\nx,<START>,b,5,<END>\n");
}

TEST_F(ContextJob, OverLongNamesAndPathsAreReported) {
  // A folder name one byte past the file-system limit, and a base folder
  // past the path limit: the inputs cannot be opened.
  const std::string long_name(NAME_MAX + 1, 'n');
  std::string long_base = base;
  while (long_base.size() <= PATH_MAX) long_base += std::string(200, 'b') + "/";
  struct Case {
    std::string base, account, library;
  };
  const Case cases[] = {{base, long_name, "lib"}, {base, "acct", long_name}, {long_base, "acct", "lib"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base.size() + c.account.size() + c.library.size());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(build_context_table(c.base, c.account.c_str(), c.library.c_str(), 14, 1), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "bow_context_table_main: " +
                  gk::testing::shown(c.base + "accounts/main_accounts/" + c.account + "/" + c.library +
                                     "/datasets/ds1_core/most_common_words.txt") +
                  ": File name too long\n");
  }
}

TEST_F(ContextJob, FilesWithoutPermissionFailAsNonRoot) {
  // Root reads and writes anything: the job runs in a child that gives up
  // root, with one of its files, or the folder, closed to it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  struct Case {
    const char* closed;  // a file made unreadable, or "" for the folder made read-only
    std::string named;
  };
  const Case cases[] = {
      {"most_common_words.txt", folder + "most_common_words.txt"},
      {"bow0.txt", folder + "bow0.txt"},
      {"", folder + "bg.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    fs::remove_all(folder);
    fs::create_directories(folder);
    inputs("cat,", kWorkedSample);
    write_file(folder + "bg.txt", "previous\n");
    ASSERT_EQ(::chmod((*c.closed ? folder + c.closed : folder).c_str(), *c.closed ? 0 : 0555), 0);
    gk::testing::ChildOutput o = gk::testing::run_in_child_with_output([&]() -> int32_t {
      if (!gk::testing::give_up_root()) return 2;
      return run(14, 1);
    });
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.err, "bow_context_table_main: " + c.named + ": Permission denied\n");
    EXPECT_EQ(table(), "previous\n");
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"bg.txt", "bow0.txt", "most_common_words.txt"}));
  }
}

TEST(ExportedContextJob, RefusesAndReportsThroughTheBuildTimeFolder) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(bow_context_table_main("..", "lib", 14, 1), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "bow_context_table_main: account_name \"..\" is not a folder name\n");

  // Only reads are tried when an input is missing.
  const std::string account = "gk-test-no-such-account-" + std::to_string(::getpid());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(bow_context_table_main(account.c_str(), "lib", 14, 1), -1);
  std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(message.rfind("bow_context_table_main: ", 0), 0u) << message;
  EXPECT_NE(message.find("accounts/main_accounts/" + account + "/lib/datasets/ds1_core/most_common_words.txt: "),
            std::string::npos)
      << message;
}

// The sample is a corpus file: while an extraction job writes it, the
// context job does not read it, and bg.txt stays as it was.
TEST_F(ContextJob, SampleThatAJobIsWritingIsNotRead) {
  inputs("cat,", kWorkedSample);
  write_file(folder + "bg.txt", "old table\n");
  gk::output::InPlaceFile writer;
  ASSERT_FALSE(gk::output::open_in_place(folder + "bow0.txt", gk::output::InPlaceMode::append, writer));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(14, 1), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "bow_context_table_main: " + folder + "bow0.txt: another job is writing this file\n");
  EXPECT_EQ(table(), "old table\n");
  writer.fd.reset();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(14, 1), 14);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// bg.txt goes through the output policy: a link to it that another user
// planted in a shared, sticky folder is not followed.
TEST_F(ContextJob, PlantedLinkAsTheTableIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  inputs("cat,", kWorkedSample);
  for (std::string p = folder; p.size() > base.size(); p = fs::path(p).parent_path().string()) ::chmod(p.c_str(), 0755);
  ::chmod(dir.path().c_str(), 0755);
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  const std::string secret = dir / "secret";
  write_file(secret, "root only");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_TRUE(gk::testing::symlink_as_nobody(secret, folder + "bg.txt"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(14, 1), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "bow_context_table_main: " + folder +
                "bg.txt: a symbolic link of another user in a sticky world-writable folder is not followed\n");
  EXPECT_EQ(read_file(secret), "root only");
}

}  // namespace
