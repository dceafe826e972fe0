// Names opened beneath a folder: no way out of it, no link followed. The
// same cases run through the kernel's openat2 and, in a child that refuses
// that call, through the walk component by component that stands in for it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/beneath.h"
#include "support/restricted_run.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gk::testing::TempDir;
using gk::testing::write_file;

// top/
//   outside.ras                 what a way out would reach
//   away/far.ras
//   scans/                      the folder names are opened beneath
//     page.ras, sub/deep.ras
//     out -> ../away            a folder link out of it
//     inner -> sub              a folder link that stays inside
//     deep/out -> ../../away    a folder link further down
//     linked.ras -> page.ras    a file link
class Beneath : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(scans + "/sub");
    fs::create_directories(scans + "/deep");
    fs::create_directories(dir / "away");
    write_file(dir / "outside.ras", "outside");
    write_file(dir / "away/far.ras", "far");
    write_file(scans + "/page.ras", "page");
    write_file(scans + "/sub/deep.ras", "deep");
    fs::create_directory_symlink("../away", scans + "/out");
    fs::create_directory_symlink("sub", scans + "/inner");
    fs::create_directory_symlink("../../away", scans + "/deep/out");
    fs::create_symlink("page.ras", scans + "/linked.ras");
    folder.reset(::open(scans.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
  }

  // What open_beneath makes of name: the file's text, or the error.
  std::string open_text(const std::string& name) {
    int err = -1;
    gk::UniqueFd fd = gk::open_beneath(folder.get(), name, O_RDONLY | O_NOCTTY, 0, err);
    if (!fd) return std::string("error: ") + std::strerror(err);
    if (err != 0) return "opened, with an error left: " + std::to_string(err);
    char text[64] = {};
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    return n < 0 ? std::string("read failed: ") + std::strerror(errno) : std::string(text, static_cast<std::size_t>(n));
  }

  TempDir dir;
  std::string scans = dir / "scans";
  gk::UniqueFd folder;
};

TEST_F(Beneath, OpensWhatLiesInsideAndNothingThroughALinkOrOutOfTheFolder) {
  const std::string kLink = std::string("error: ") + std::strerror(ELOOP);
  const std::string kOut = std::string("error: ") + std::strerror(EXDEV);
  struct Case {
    std::string name, expected;
  };
  const Case cases[] = {
      {"page.ras", "page"},
      {"./page.ras", "page"},
      {"sub/deep.ras", "deep"},
      {"sub/./deep.ras", "deep"},
      {"./sub//deep.ras", "deep"},
      {"out/far.ras", kLink},
      {"inner/deep.ras", kLink},
      {"deep/out/far.ras", kLink},
      {"linked.ras", kLink},
      // A folder "scans/." with a stored "./outside.ras" makes this name.
      {"../outside.ras", kOut},
      {"./../outside.ras", kOut},
      {"sub/../../outside.ras", kOut},
      {"..", kOut},
      {"sub/../..", kOut},
      {dir / "outside.ras", kOut},
      {"missing.ras", std::string("error: ") + std::strerror(ENOENT)},
      {"page.ras/x", std::string("error: ") + std::strerror(ENOTDIR)},
  };
  for (const Case& c : cases) EXPECT_EQ(open_text(c.name), c.expected) << c.name;
}

// Kernels before 5.6 have no openat2 (ENOSYS), and container filters refuse
// calls they do not know (EPERM): the walk must refuse the same names.
TEST(BeneathWithoutOpenat2, TheWalkGivesWhatTheKernelCallGives) {
  gk::testing::expect_passes_restricted("Beneath.*", {{"openat2 missing", false, ENOSYS},
                                                      {"openat2 refused", false, EPERM},
                                                      {"openat2 missing, as nobody", true, ENOSYS}});
}

}  // namespace
