#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "common/output_policy.h"
#include "extract/corpus_writer.h"
#include "text/corpus_names.h"
#include "text/token_pipeline.h"
#include "support/child_process.h"
#include "support/devices.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace {

using gk::extract::CorpusWriter;
using gk::testing::read_file;
using gk::testing::TempDir;
using gk::testing::write_file;
namespace fs = std::filesystem;

constexpr int32_t kCap = gk::extract::kTokenCap;

void write_tokens(CorpusWriter& w, int64_t n) {
  for (int64_t i = 0; i < n; ++i) ASSERT_TRUE(w.token("ab"));
}

TEST(CorpusWriter, WritesItemsAndMarkers) {
  TempDir dir;
  CorpusWriter w;
  ASSERT_TRUE(w.open(dir / "c_", 3, 0, CorpusWriter::Mode::write));
  w.doc_marker(7);
  w.block_marker(-2);
  w.token("alpha");
  w.legacy_block_marker(12);
  w.token("b2");
  ASSERT_TRUE(w.close());
  EXPECT_EQ(read_file(dir / "c_3.txt"), "<doc_id=7>,[block_id=-2],alpha,[vorn_id=12],b2,");
  EXPECT_EQ(w.token_count(), 2);
}

// Token items given as text: an item one byte longer than the room left in
// the buffer, then items of every length across several fills, must hold
// exactly their text.
TEST(CorpusWriter, TokensAcrossBufferFills) {
  constexpr std::size_t kBuffer = gk::OutputFile::kBufferSize;
  std::string text;
  for (std::size_t i = 0; i < kBuffer / 4 - 1; ++i) text += "abc ";  // 4 bytes left
  text += "abcd ";
  for (int i = 0; text.size() < 3 * kBuffer; ++i)
    text += std::string("Abcdefghijklmnop").substr(0, 1 + i % 14) + std::to_string(i % 10) + " .. ";
  TempDir dir;
  CorpusWriter w;
  ASSERT_TRUE(w.open(dir / "c", 0, 0, CorpusWriter::Mode::write));
  std::string expected;
  int32_t count = 0;
  gk::text::for_each_token(text, [&](const gk::text::CleanToken& t) {
    ASSERT_TRUE(w.token(t.view()));
    expected.append(t.view()).push_back(',');
    ++count;
  });
  ASSERT_TRUE(w.close());
  EXPECT_EQ(read_file(dir / "c0.txt"), expected);
  EXPECT_EQ(w.token_count(), count);
}

TEST(CorpusWriter, WriteModeEmptiesAppendModeAdds) {
  TempDir dir;
  write_file(dir / "c0.txt", "old,");
  write_file(dir / "c1.txt", "old,");
  CorpusWriter w;
  ASSERT_TRUE(w.open(dir / "c", 0, 0, CorpusWriter::Mode::write));
  w.token("new");
  ASSERT_TRUE(w.close());
  ASSERT_TRUE(w.open(dir / "c", 1, 5, CorpusWriter::Mode::append));
  w.token("new");
  ASSERT_TRUE(w.close());
  EXPECT_EQ(read_file(dir / "c0.txt"), "new,");
  EXPECT_EQ(read_file(dir / "c1.txt"), "old,new,");
  EXPECT_EQ(w.token_count(), 6);
}

TEST(CorpusWriter, RollsOverAfterThe10000001stToken) {
  TempDir dir;
  CorpusWriter w;
  ASSERT_TRUE(w.open(dir / "c", 4, 0, CorpusWriter::Mode::write));
  write_tokens(w, kCap + 1);
  EXPECT_EQ(w.token_count(), 0);
  EXPECT_EQ(w.file_number(), 5);
  ASSERT_TRUE(w.close());
  EXPECT_EQ(fs::file_size(dir / "c4.txt"), 3u * (kCap + 1));
  EXPECT_EQ(read_file(dir / "c5.txt"), "");

  ASSERT_TRUE(w.open(dir / "d", 0, 0, CorpusWriter::Mode::write));
  write_tokens(w, kCap + 2);
  ASSERT_TRUE(w.close());
  EXPECT_EQ(read_file(dir / "d1.txt"), "ab,");
  EXPECT_EQ(w.token_count(), 1);
}

TEST(CorpusWriter, AppendStartCountAndRollOverTruncates) {
  TempDir dir;
  write_file(dir / "c7.txt", "x,");
  write_file(dir / "c8.txt", "stale,stale,");
  CorpusWriter w;
  ASSERT_TRUE(w.open(dir / "c", 7, kCap - 1, CorpusWriter::Mode::append));
  w.token("ab");
  EXPECT_EQ(w.file_number(), 7);
  w.token("cd");  // count now passes the cap
  EXPECT_EQ(w.file_number(), 8);
  w.token("ef");
  ASSERT_TRUE(w.close());
  EXPECT_EQ(read_file(dir / "c7.txt"), "x,ab,cd,");
  EXPECT_EQ(read_file(dir / "c8.txt"), "ef,");
}

// The first file stays locked after the writer has rolled over to the next
// one, until it closes its last: a second writer on the first file fails
// and empties nothing, a reader is refused.
TEST(CorpusWriter, HoldsTheFirstFileUntilItClosesItsLast) {
  TempDir dir;
  const std::string first = dir / "c3.txt";
  CorpusWriter w;
  ASSERT_TRUE(w.open(dir / "c", 3, kCap - 1, CorpusWriter::Mode::write));
  w.token("ab");
  w.token("cd");  // passes the cap: c4.txt is the file now
  w.token("ef");
  ASSERT_EQ(w.file_number(), 4);
  ASSERT_TRUE(w.ok());
  ASSERT_EQ(read_file(first), "ab,cd,");
  gk::output::InPlaceFile second;
  EXPECT_EQ(gk::output::describe(first, gk::output::open_in_place(first, gk::output::InPlaceMode::truncate, second)),
            first + ": another job is using this file");
  EXPECT_EQ(read_file(first), "ab,cd,");
  gk::UniqueFd reader;
  EXPECT_EQ(gk::output::open_for_reading(first, reader).err, EWOULDBLOCK);
  EXPECT_EQ(std::make_tuple(w.files_opened(), w.first_number(), w.last_number()), std::make_tuple(2, 3, 4));

  ASSERT_TRUE(w.close());
  EXPECT_EQ(read_file(dir / "c4.txt"), "ef,");
  EXPECT_FALSE(gk::output::open_for_reading(first, reader)) << "the hold outlived the writer";
  reader.reset();
  EXPECT_FALSE(gk::output::open_in_place(first, gk::output::InPlaceMode::append, second));
}

TEST(CorpusWriter, StartCountAboveTheCapRollsAfterOneToken) {
  TempDir dir;
  CorpusWriter w;
  ASSERT_TRUE(w.open(dir / "c", 0, 2147483647, CorpusWriter::Mode::write));
  w.token("ab");
  w.token("cd");
  ASSERT_TRUE(w.close());
  EXPECT_EQ(read_file(dir / "c0.txt"), "ab,");
  EXPECT_EQ(read_file(dir / "c1.txt"), "cd,");
  EXPECT_EQ(w.token_count(), 1);
}

TEST(CorpusWriter, DirectoryPrefixAndStartFile) {
  TempDir dir;
  CorpusWriter w;
  ASSERT_TRUE(w.open(dir.path().string() + "/", 0, 0, CorpusWriter::Mode::write));
  ASSERT_TRUE(w.close());
  EXPECT_TRUE(fs::exists(dir / "0.txt"));

  write_file(dir / "s_bow.txt", "old,old,");
  ASSERT_TRUE(w.open_start_file(dir / "s_"));
  write_tokens(w, kCap + 2);
  ASSERT_TRUE(w.close());
  EXPECT_EQ(read_file(dir / "s_bow.txt").substr(0, 11), "test,ab,ab,");
  EXPECT_EQ(read_file(dir / "s_1.txt"), "test,ab,");
  EXPECT_FALSE(fs::exists(dir / "s_0.txt"));
}

TEST(CorpusWriter, ReportsFilesThatCannotBeOpened) {
  TempDir dir;
  CorpusWriter w;
  EXPECT_FALSE(w.open(dir / "missing/c", 0, 0, CorpusWriter::Mode::write));
  EXPECT_EQ(w.error(), (dir / "missing/c0.txt") + ": No such file or directory");
  EXPECT_FALSE(w.token("ab"));
}

// A file size limit (a disk that fills) stops a write inside an item: the
// writer reports it and cuts the file back to its last whole item, in a
// fresh file and in one it appends to.
TEST(CorpusWriter, ReportsWriteFailuresAndLeavesWholeItems) {
  struct Case {
    const char* name;
    std::string earlier;  // the file before an append; empty: write mode
    rlim_t limit;
  };
  const Case cases[] = {
      {"write mode, the limit inside an item", "", 1000},         // 142 items of 7 bytes, then 6 bytes
      {"write mode, the limit inside the first item", "", 4},     // nothing whole
      {"append mode, the limit inside an item", "old,", 1000},    // 4 + 142 * 7, then 2 bytes
      {"write mode, the limit after a whole item", "", 7 * 150},  // the write ends at a comma
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir / "c0.txt";
    if (!c.earlier.empty()) write_file(file, c.earlier);
    int status = gk::testing::run_in_child([&] {
      gk::testing::limit_file_size(c.limit);
      CorpusWriter w;
      const auto mode = c.earlier.empty() ? CorpusWriter::Mode::write : CorpusWriter::Mode::append;
      if (!w.open(dir / "c", 0, 0, mode)) return 2;
      for (int i = 0; i < 2'000'000; ++i)
        if (!w.token("abcdef")) return w.error() == file + ": File too large" ? 0 : 3;
      return w.close() ? 4 : (w.error() == file + ": File too large" ? 0 : 5);
    });
    EXPECT_EQ(status, 0);
    const std::string left = read_file(file);
    std::string whole = c.earlier;
    while (whole.size() + 7 <= c.limit) whole += "abcdef,";
    EXPECT_EQ(left.size(), whole.size());
    EXPECT_TRUE(left == whole) << "the file does not end at its last whole item: ..." << left.substr(left.size() - std::min<std::size_t>(left.size(), 20));
  }
}

TEST(CorpusWriter, ReportsAFullDisk) {
  // A full device fails every write with ENOSPC: a real full disk, as the
  // first file or as the roll-over file.
  struct Case {
    const char* name;
    const char* full_file;
    int32_t start_count;
  };
  for (const Case& c : {Case{"first file", "c0.txt", 0}, Case{"roll-over file", "c1.txt", kCap}}) {
    TempDir dir;
    const std::string why_not = gk::testing::make_full_device(dir / c.full_file);
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    CorpusWriter w;
    ASSERT_TRUE(w.open(dir / "c", 0, c.start_count, CorpusWriter::Mode::write)) << c.name;
    w.token("ab");  // the roll-over case moves to c1.txt here
    w.token("cd");
    EXPECT_FALSE(w.close()) << c.name;
    EXPECT_EQ(w.error(), (dir / c.full_file) + ": No space left on device") << c.name;
    EXPECT_FALSE(w.token("ef")) << c.name << ": a failed writer stays failed";
    if (c.start_count == kCap) EXPECT_EQ(read_file(dir / "c0.txt"), "ab,") << c.name;
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(dir / c.full_file))) << c.name << ": the device was replaced";
  }
}

TEST(CorpusWriter, ReportsPrefixesThatNameNoFile) {
  TempDir dir;
  write_file(dir / "file", "");
  struct Case {
    std::string prefix;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {dir / "file/c", "Not a directory"},
      {dir / std::string(300, 'c'), "File name too long"},
      {dir / (std::string(250, 'd') + "/" + std::string(4000, 'c')), "File name too long"},
  };
  for (const auto& c : cases) {
    CorpusWriter w;
    EXPECT_FALSE(w.open(c.prefix, 0, 0, CorpusWriter::Mode::append)) << c.reason;
    EXPECT_EQ(w.error(), gk::testing::shown(gk::text::numbered_corpus_file(c.prefix, 0)) + ": " + c.reason);
    EXPECT_FALSE(w.token("ab"));
    EXPECT_FALSE(w.close());
  }
}

}  // namespace
