// Outputs reached through a link that the kernel resolves itself
// (/proc/self/fd/N): nothing to rename over, so the file behind it is
// written into, and must hold the new content alone.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/output_policy.h"
#include "support/temp_dir.h"

namespace {

using gk::testing::TempDir;
using gk::testing::write_file;

// The whole content of the file behind fd.
std::string content_of(int fd) {
  std::string text;
  char part[256];
  ssize_t n;
  for (off_t at = 0; (n = ::pread(fd, part, sizeof part, at)) > 0; at += n) text.append(part, static_cast<std::size_t>(n));
  return text;
}

// An unlinked file, as a shell's 3<>file; rm file leaves it: its link names
// "<path> (deleted)", which no lookup finds. The old content is longer than
// the new, so a file that is not emptied first keeps its tail.
TEST(OutputPolicy, AFileReachedThroughTheKernelHoldsTheNewContentAlone) {
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole file" : "in place");
    TempDir dir;
    const std::string path = dir / "v.txt";
    write_file(path, "jury,county,zz,zzzz,zzzz,zzzz,");
    gk::UniqueFd held(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    const std::string link = "/proc/self/fd/" + std::to_string(held.get());

    if (whole) {
      gk::output::BufferedReplacedFile out;
      ASSERT_TRUE(out.open(link)) << out.error();
      out.out().write("jury,said,");
      EXPECT_TRUE(out.commit()) << out.error();
    } else {
      gk::output::InPlaceFile out;
      ASSERT_FALSE(gk::output::open_in_place(link, gk::output::InPlaceMode::truncate, out));
      EXPECT_EQ(::write(out.fd.get(), "jury,said,", 10), 10);
    }
    EXPECT_EQ(content_of(held.get()), "jury,said,");
    struct stat st;
    ASSERT_EQ(::fstat(held.get(), &st), 0);
    EXPECT_EQ(st.st_nlink, 0u) << "the output gave the unlinked file a name";
  }
}

}  // namespace
