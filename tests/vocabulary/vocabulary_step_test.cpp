/*
 * Tests the vocabulary step through its C interface: corpus files go in, and the most frequent
 * words come out as a comma-terminated file, through a callback and as two totals. Most tests call
 * the vocabulary helper, which gathers the result, the callback's words, the totals and the error
 * text of one call in a StepRun. Calls that need a resource limit, another user or an alarm run in
 * a child process, so the test process keeps its own state. A failed call must leave an earlier
 * output file as it was and report one line on stderr.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "common/output_policy.h"
#include "common/unique_fd.h"
#include "graph_korvish.h"
#include "support/child_process.h"
#include "support/devices.h"
#include "support/temp_dir.h"

namespace {

using gk::testing::read_file;
using gk::testing::TempDir;
using gk::testing::write_file;
using Listed = std::vector<std::pair<std::string, int64_t>>;

// Callback for the step: context is the Listed to append to. The length is passed beside the word,
// and the check of word[length] holds the step to NUL-terminated words as well, since a C caller
// may use either.
void collect(void* context, const char* word, int32_t length, int64_t count) {
  EXPECT_EQ(word[length], '\0');
  static_cast<Listed*>(context)->emplace_back(std::string(word, static_cast<std::size_t>(length)), count);
}

// What one call gave back. The totals start at a value no count can have, so a total of 0 that was
// written differs from one left alone.
struct StepRun {
  int32_t result;
  Listed listed;
  int64_t tokens = -7, distinct = -7;  // -7: not written
  std::string err;
};

// Runs the step once with stderr captured. A path_count of -100 stands for the number of files;
// another value is passed on unchanged, which lets a case send -1. The pointers in paths borrow
// from files, which outlives the call.
StepRun vocabulary(const std::vector<std::string>& files, int32_t size, const char* out,
               int32_t path_count = -100) {
  std::vector<const char*> paths;
  for (const auto& f : files) paths.push_back(f.c_str());
  StepRun r;
  ::testing::internal::CaptureStderr();
  r.result = graph_korvish_vocabulary(paths.data(), path_count == -100 ? static_cast<int32_t>(paths.size()) : path_count,
                                      size, out, collect, &r.listed, &r.tokens, &r.distinct);
  r.err = ::testing::internal::GetCapturedStderr();
  return r;
}

// Counts the direct entries of a folder, so that a temporary file left by the step shows up as one
// too many.
std::size_t entries(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(VocabularyStep, WritesAndListsTheMostFrequentWords) {
  TempDir dir;
  write_file(dir / "c_0.txt", "<doc_id=1>,[block_id=1],jury,said,county,jury,");
  write_file(dir / "c_1.txt", "[block_id=2],said,jury,election,county,");
  const std::string out = dir / "v.txt";
  StepRun r = vocabulary({dir / "c_0.txt", dir / "c_1.txt"}, 3, out.c_str());
  EXPECT_EQ(r.result, 3);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::string(graph_korvish_last_error()), "");
  // Over both files jury occurs 3 times, county and said 2 times each, election once. Equal counts
  // are listed alphabetically, so county precedes said, and the size of 3 leaves out election.
  EXPECT_EQ(read_file(out), "jury,county,said,");
  EXPECT_EQ(r.listed, (Listed{{"jury", 3}, {"county", 2}, {"said", 2}}));
  // The totals ignore the size limit: 4 words from each file make 8 tokens, and election is among
  // the 4 distinct words. The doc_id and block_id markers are not counted.
  EXPECT_EQ(std::make_pair(r.tokens, r.distinct), std::make_pair(int64_t{8}, int64_t{4}));

  // More words asked than there are; a file given twice counts twice; no
  // vocabulary path writes nothing.
  StepRun all = vocabulary({dir / "c_1.txt", dir / "c_1.txt"}, 100, nullptr);
  // The result is the number of words listed, not the number asked for.
  EXPECT_EQ(all.result, 4);
  EXPECT_EQ(all.listed, (Listed{{"county", 2}, {"election", 2}, {"jury", 2}, {"said", 2}}));
  // The two corpus files and the v.txt of the first call.
  EXPECT_EQ(entries(dir.path().string()), 3u);

  // No words: an empty list, and every total counted all the same.
  StepRun none = vocabulary({dir / "c_0.txt"}, 0, out.c_str());
  EXPECT_EQ(none.result, 0);
  // The file held three words from the first call, so success with no words empties it instead of
  // leaving the old list.
  EXPECT_EQ(read_file(out), "");
  EXPECT_EQ(none.tokens, 4);
  StepRun no_files = vocabulary({}, 5, nullptr);
  EXPECT_EQ(std::make_tuple(no_files.result, no_files.tokens, no_files.distinct), std::make_tuple(0, 0, 0));

  // Every out parameter may be NULL.
  const std::string c0 = dir / "c_0.txt";
  const char* one = c0.c_str();
  // The file has three distinct words, so the 2 comes from the size even when nothing receives the
  // list.
  EXPECT_EQ(graph_korvish_vocabulary(&one, 1, 2, nullptr, nullptr, nullptr, nullptr, nullptr), 2);
}

TEST(VocabularyStep, FailuresListNothingAndKeepTheEarlierFile) {
  TempDir dir;
  write_file(dir / "c_0.txt", "jury,said,");
  std::filesystem::create_directory(dir / "folder");
  const std::string out = dir / "v.txt", c0 = dir / "c_0.txt";
  struct Case {
    std::vector<std::string> files;
    int32_t path_count;  // -100: the files given
    int32_t size;
    std::string out, err;
  };
  const std::string head = "graph_korvish_vocabulary: ";
  // The failures arise at different points: opening a corpus file, reading one, creating the
  // output beside a missing folder, putting it over a folder, and checking the arguments.
  const std::vector<Case> cases = {
      {{c0, dir / "c_1.txt"}, -100, 5, out, head + dir / "c_1.txt" + ": No such file or directory"},
      {{dir / "folder"}, -100, 5, out, head + dir / "folder" + ": Is a directory"},
      {{c0}, -100, 5, dir / "none/v.txt", head + dir / "none/v.txt" + ": No such file or directory"},
      {{c0}, -100, 5, dir / "folder", head + dir / "folder" + ": Is a directory"},
      {{c0}, -100, -1, out, head + "size -1 is negative"},
      {{c0}, -1, 5, out, head + "path_count -1 is negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // Written anew for each case, so a case that damaged the file cannot affect the next one.
    write_file(out, "earlier,");
    StepRun r = vocabulary(c.files, c.size, c.out.c_str(), c.path_count);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(graph_korvish_last_error(), c.err);
    EXPECT_EQ(read_file(out), "earlier,");
    EXPECT_TRUE(r.listed.empty());
    // Neither total is written on failure; both keep their starting value.
    EXPECT_EQ(std::make_pair(r.tokens, r.distinct), std::make_pair(int64_t{-7}, int64_t{-7}));
    // The three are c_0.txt, folder and v.txt.
    EXPECT_EQ(entries(dir.path().string()), 3u) << "no file left behind";
  }

  const char* with_null[] = {c0.c_str(), nullptr};
  ::testing::internal::CaptureStderr();
  // The first path is valid, so the message has to name the bad one by its index, counted from 0.
  EXPECT_EQ(graph_korvish_vocabulary(with_null, 2, 5, out.c_str(), nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), head + "paths[1] is NULL\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(graph_korvish_vocabulary(nullptr, 1, 5, out.c_str(), nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), head + "paths is NULL\n");
  EXPECT_EQ(read_file(out), "earlier,");

  // The next call that succeeds clears the failure.
  EXPECT_EQ(graph_korvish_vocabulary(nullptr, 0, 5, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(graph_korvish_last_error()), "");
}

// /dev/zero would be counted for ever: a character device is refused at
// once (in a child that an alarm would stop), a corpus file behind a pipe is
// counted.
TEST(VocabularyStep, CharacterDevicesAreRefusedAndPipesCounted) {
  TempDir dir;
  write_file(dir / "c_0.txt", "jury,said,");
  const std::string out = dir / "v.txt";
  gk::testing::ChildOutput zero = gk::testing::run_in_child_with_output([&]() -> int32_t {
    ::alarm(20);
    const std::string c0 = dir / "c_0.txt";
    // The readable file comes first: its words must not reach an output file when a later path is
    // refused.
    const char* paths[] = {c0.c_str(), "/dev/zero"};
    return graph_korvish_vocabulary(paths, 2, 5, out.c_str(), nullptr, nullptr, nullptr, nullptr);
  });
  ASSERT_TRUE(zero.finished) << "the step did not end";
  EXPECT_EQ(zero.result, -1);
  EXPECT_EQ(zero.err, "graph_korvish_vocabulary: /dev/zero: a character device is not read as a list (a file, a "
                      "pipe or a FIFO is)\n");
  EXPECT_FALSE(std::filesystem::exists(out));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  gk::UniqueFd read_end(fds[0]), write_end(fds[1]);
  // The 15 bytes fit in the pipe's buffer, so this write returns although nobody is reading yet.
  ASSERT_EQ(::write(write_end.get(), "jury,jury,said,", 15), 15);
  // A pipe reports its end only once no write end is open; without this the step would wait for
  // more input.
  write_end.reset();
  // The /proc path lets the step open the pipe by name; read_end must stay open until the call
  // returns.
  StepRun piped = vocabulary({"/proc/self/fd/" + std::to_string(read_end.get())}, 5, out.c_str());
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.listed, (Listed{{"jury", 2}, {"said", 1}}));
}

// A corpus file whose writer a full disk stopped inside an item ("cou" of
// county): the cut item is no word; one note names the file, and the step
// succeeds.
TEST(VocabularyStep, ItemCutShortByAFullDiskIsNotCounted) {
  TempDir dir;
  const std::string c0 = dir / "c_0.txt", c1 = dir / "c_1.txt", out = dir / "v.txt";
  // Of the 17 bytes the limit lets 13 through: "jury," and "said," take 10, which leaves 3 for
  // "cou".
  ASSERT_TRUE(gk::testing::write_until_the_file_size_limit(c0, "jury,said,county,", 13));
  ASSERT_EQ(read_file(c0), "jury,said,cou");
  write_file(c1, "county,");
  StepRun r = vocabulary({c0, c1}, 5, out.c_str());
  // The one county comes from c_1.txt. Had the cut item counted, there would be 4 words and 4
  // tokens.
  EXPECT_EQ(r.result, 3);
  EXPECT_EQ(r.listed, (Listed{{"county", 1}, {"jury", 1}, {"said", 1}}));
  EXPECT_EQ(r.tokens, 3);
  EXPECT_EQ(r.err, "graph_korvish_vocabulary: note: " + c0 +
                       ": an unfinished last item (3 bytes after the last comma; its writer may have been cut short) "
                       "was not counted\n");
  EXPECT_STREQ(graph_korvish_last_error(), "") << "a note is no failure";
  EXPECT_EQ(read_file(out), "county,jury,said,");
}

// The numbered corpus files of a prefix, named as they are reached: the
// words of the files asked for; a file count of two billion names the first
// missing file at once, in a child whose address space may grow by 64 MiB
// only (the names of two billion files would need some 30 GB).
TEST(VocabularyStep, NumberedFilesAreNamedAsTheyAreReached) {
  TempDir dir;
  const std::string prefix = dir / "c_", out = dir / "v.txt";
  write_file(prefix + "0.txt", "jury,said,jury,");
  write_file(prefix + "1.txt", "said,county,jury,");
  Listed listed;
  int64_t tokens = 0;
  // The names are the prefix, a number from 0 and ".txt". Jury is counted 2 + 1 = 3 times, said 1
  // + 1 = 2; county, found once, falls outside the size of 2 but is part of the 6 tokens.
  EXPECT_EQ(graph_korvish_vocabulary_numbered(prefix.c_str(), 2, 2, out.c_str(), collect, &listed, &tokens, nullptr),
            2);
  EXPECT_EQ(listed, (Listed{{"jury", 3}, {"said", 2}}));
  EXPECT_EQ(tokens, 6);
  EXPECT_EQ(read_file(out), "jury,said,");

  if (gk::testing::address_space_limits_work()) {
    // One prefix has no files at all, so number 0 is missing; the other has files 0 and 1, so the
    // step counts two files before it fails at number 2.
    for (const std::string& first_missing : {dir / "none_0.txt", prefix + "2.txt"}) {
      SCOPED_TRACE(first_missing);
      const std::string p = first_missing == prefix + "2.txt" ? prefix : dir / "none_";
      gk::testing::ChildOutput o = gk::testing::run_in_child_with_output([&] {
        gk::testing::limit_address_space(64 << 20);
        return graph_korvish_vocabulary_numbered(p.c_str(), 2'000'000'000, 5, out.c_str(), nullptr, nullptr, nullptr,
                                                 nullptr);
      });
      ASSERT_TRUE(o.finished);
      EXPECT_EQ(o.result, -1);
      EXPECT_EQ(o.err, "graph_korvish_vocabulary_numbered: " + first_missing + ": No such file or directory\n");
      // Still the list of the successful call above.
      EXPECT_EQ(read_file(out), "jury,said,");
    }
  }
  ::testing::internal::CaptureStderr();
  // Both calls share one capture, so the expected text holds their messages in call order.
  EXPECT_EQ(graph_korvish_vocabulary_numbered(nullptr, 1, 5, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(graph_korvish_vocabulary_numbered(prefix.c_str(), -1, 5, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "graph_korvish_vocabulary_numbered: corpus_prefix is NULL\n"
            "graph_korvish_vocabulary_numbered: file_count -1 is negative\n");
}

TEST(VocabularyStep, CorpusFileBeingWrittenIsNotCounted) {
  TempDir dir;
  const std::string corpus = dir / "c_0.txt", out = dir / "v.txt";
  write_file(corpus, "jury,said,");
  {
    // The corpus writer's own open: the file stays locked while it is held.
    gk::output::InPlaceFile writer;
    // A false result means the open succeeded. The writer lives to the end of this block, and its
    // destruction releases the file for the call after it.
    ASSERT_FALSE(gk::output::open_in_place(corpus, gk::output::InPlaceMode::append, writer));
    StepRun r = vocabulary({corpus}, 5, out.c_str());
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, "graph_korvish_vocabulary: " + corpus + ": another job is writing this file\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // The same call now succeeds, so the refusal came from the held file and not from its content.
  EXPECT_EQ(vocabulary({corpus}, 5, out.c_str()).result, 2);
  EXPECT_EQ(read_file(out), "jury,said,");
}

TEST(VocabularyStep, FullDisksAndMissingPermissionsAreReported) {
  TempDir dir;
  // Lets another user enter the folder, so that the denied read further down fails on the file's
  // own mode and not on the folder's.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::string corpus;
  // The 5000 words take 28,890 bytes with their commas, far beyond the limit of 1000 set below, so
  // the list cannot be written whole.
  for (int i = 0; i < 5000; ++i) corpus += "w" + std::to_string(i) + ",";
  write_file(dir / "c_0.txt", corpus);
  const std::string out = dir / "v.txt", closed = dir / "closed.txt";
  write_file(out, "earlier,");
  write_file(closed, "jury,");
  ASSERT_EQ(::chmod(closed.c_str(), 0), 0);

  // A file size limit (a disk that fills) in the middle of the list.
  gk::testing::ChildOutput limited = gk::testing::run_in_child_with_output([&]() -> int32_t {
    // Set in the child because the limit would otherwise also hold for the files this process
    // writes later. It bounds writing, not the reading of the larger corpus.
    gk::testing::limit_file_size(1000);
    std::string c0 = dir / "c_0.txt";
    const char* paths[] = {c0.c_str()};
    return graph_korvish_vocabulary(paths, 1, 5000, out.c_str(), nullptr, nullptr, nullptr, nullptr);
  });
  ASSERT_TRUE(limited.finished);
  EXPECT_EQ(limited.result, -1);
  EXPECT_EQ(limited.err, "graph_korvish_vocabulary: " + out + ": File too large\n");
  EXPECT_EQ(read_file(out), "earlier,");
  // The three are c_0.txt, v.txt and closed.txt; a partly written list would be a fourth.
  EXPECT_EQ(entries(dir.path().string()), 3u) << "no file left behind";

  // As nobody, since root reads any file.
  gk::testing::ChildOutput denied = gk::testing::run_in_child_with_output([&]() -> int32_t {
    // A result of 2 cannot be taken for the step's own -1, so a child that stayed root fails the
    // test.
    if (!gk::testing::give_up_root()) return 2;
    const char* paths[] = {closed.c_str()};
    return graph_korvish_vocabulary(paths, 1, 5, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  ASSERT_TRUE(denied.finished);
  EXPECT_EQ(denied.result, -1);
  EXPECT_EQ(denied.err, "graph_korvish_vocabulary: " + closed + ": Permission denied\n");

  // A device is written into directly: the full device fails at the first
  // write. Last, as an unprivileged run cannot make one.
  gk::testing::FullDevice full;
  if (!full.made()) GTEST_SKIP() << full.why_not();
  StepRun on_full = vocabulary({dir / "c_0.txt"}, 10, full.path().c_str());
  EXPECT_EQ(on_full.result, -1);
  EXPECT_EQ(on_full.err, "graph_korvish_vocabulary: " + full.path() + ": No space left on device\n");
  struct stat st;
  // Replacing the path, as may be done for a regular file, would leave something other than a
  // character device here; lstat looks at the entry itself and does not follow a link.
  ASSERT_EQ(::lstat(full.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
}

}  // namespace
