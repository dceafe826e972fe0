// The output policy for a user who is not root: root may chown to anyone and
// write any file, so the suite, which runs as root in CI, runs the policy's
// tests again as the user nobody, in a folder of nobody's.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/output_policy.h"
#include "support/child_process.h"
#include "support/restricted_run.h"
#include "support/temp_dir.h"

namespace {

using gk::testing::kNobody;
using gk::testing::kNogroup;
using gk::testing::read_file;
using gk::testing::TempDir;
using gk::testing::write_file;

std::string octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

TEST(OutputPolicyAsNobody, EveryOutputPolicyTestHolds) {
  gk::testing::expect_passes_restricted("OutputPolicy.*", {{"as nobody", true, 0}});
}

// A replaced file keeps its owner and group where the process may give it
// them; a group it cannot keep must not take the old group's bits to the
// group the new file has instead.
TEST(OutputPolicyAsNobody, AReplacedFileKeepsTheGroupsBitsOnlyWithItsGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  struct Case {
    const char* what;
    uid_t old_owner;
    std::vector<gid_t> nobodys_groups;
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  const Case cases[] = {
      {"nobody's file, nobody in its group", kNobody, {0}, kNobody, 0, 0660},
      {"root's file, nobody in its group", 0, {0}, kNobody, 0, 0660},
      {"nobody's file, nobody outside its group", kNobody, {}, kNobody, kNogroup, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNogroup), 0);
    const std::string vocabulary = dir / "v.txt";
    write_file(vocabulary, "jury,county,zz,zzzz,zzzz,zzzz,");
    ASSERT_EQ(::chown(vocabulary.c_str(), c.old_owner, 0), 0);
    ASSERT_EQ(::chmod(vocabulary.c_str(), 0660), 0);

    const int replaced = gk::testing::run_in_child([&] {
      if (!gk::testing::become_nobody(c.nobodys_groups)) return 2;
      gk::output::BufferedReplacedFile out;
      if (!out.open(vocabulary)) return 3;
      out.out().write("jury,said,");
      return out.commit() ? 0 : 4;
    });
    ASSERT_EQ(replaced, 0);
    EXPECT_EQ(read_file(vocabulary), "jury,said,");
    struct stat st;
    ASSERT_EQ(::stat(vocabulary.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(octal(st.st_mode & 07777), octal(c.mode));
  }
}

}  // namespace
