/*
 * Checks that a corpus file name is the prefix, the number and .txt, with nothing put between
 * them, and that file sizes add up, an empty file counting 0.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/cli.h"
#include "jobs/corpus_files.h"
#include "support/temp_dir.h"

namespace {

using gk::testing::TempDir;
using gk::testing::write_file;

TEST(CorpusFiles, AreNamedAsTheJobsNameThem) {
  EXPECT_EQ(gk::cli::corpus_file_name("out/c_", 3), "out/c_3.txt");
  EXPECT_EQ(gk::cli::corpus_file_name("dir/", 0), "dir/0.txt");
  TempDir dir;
  write_file(dir / "x", "12345");
  write_file(dir / "y", "");
  EXPECT_EQ(gk::cli::total_size({dir / "x", dir / "y"}), 5u);
  // A missing file throws instead of counting as 0.
  EXPECT_THROW(gk::cli::total_size({dir / "z"}), gk::cli::Failure);
}

}  // namespace
