#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/output_policy.h"
#include "support/child_process.h"
#include "support/devices.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gk::output::InPlaceFile;
using gk::output::InPlaceMode;
using gk::output::open_in_place;
using gk::output::ReplacedFile;
using gk::testing::read_file;
using gk::testing::TempDir;
using gk::testing::write_file;

bool root() { return ::geteuid() == 0; }

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool write_all(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Writes text to path through a whole-file output; "" or the error.
std::string replace(const std::string& path, const std::string& text) {
  ReplacedFile f;
  if (!f.open(path)) return f.error();
  if (!write_all(f.fd(), text)) return "write failed";
  return f.commit() ? "" : f.error();
}

std::string in_place(const std::string& path, const std::string& text, InPlaceMode mode = InPlaceMode::truncate) {
  InPlaceFile f;
  if (auto why = open_in_place(path, mode, f)) return gk::output::describe(path, why);
  return write_all(f.fd.get(), text) ? "" : "write failed";
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

const char kNotFollowed[] = "a symbolic link of another user in a sticky world-writable folder is not followed";

// The kernel's rule for sticky folders, applied by the library whatever the
// machine's fs.protected_symlinks says: a link that another user planted in
// a sticky world-writable folder is not followed, by either kind of output.
TEST(OutputPolicy, LinkOfAnotherUserInAStickyFolderIsNotFollowed) {
  if (!root()) GTEST_SKIP() << "needs root to act as a second user";
  TempDir dir;
  const std::string shared = gk::testing::sticky_shared_folder(dir);
  const std::string secret = dir / "secret";
  write_file(secret, "root only\n");
  ::chmod(secret.c_str(), 0600);
  ASSERT_TRUE(gk::testing::symlink_as_nobody(secret, shared + "/g.txt"));
  ASSERT_TRUE(gk::testing::symlink_as_nobody(secret, shared + "/c0.txt"));

  EXPECT_EQ(replace(shared + "/g.txt", "graph\n"), shared + "/g.txt: " + kNotFollowed);
  EXPECT_EQ(in_place(shared + "/c0.txt", "tokens,"), shared + "/c0.txt: " + kNotFollowed);
  EXPECT_EQ(in_place(shared + "/c0.txt", "tokens,", InPlaceMode::append), shared + "/c0.txt: " + kNotFollowed);
  EXPECT_EQ(read_file(secret), "root only\n");
  EXPECT_TRUE(S_ISLNK(mode_of(shared + "/g.txt")));
  EXPECT_EQ(names_in(shared), (std::vector<std::string>{"c0.txt", "g.txt"}));
}

// A FIFO or file made by nobody (who owns neither the folder nor the job)
// in a sticky world-writable folder: root's output is not written into it,
// does not replace it, and locks nothing; nobody reads nothing and keeps
// their file as it was.
TEST(OutputPolicy, FileOrFifoOfAnotherUserInAStickyFolderIsNotWritten) {
  if (!root()) GTEST_SKIP() << "needs root to act as a second user";
  TempDir dir;
  const std::string shared = gk::testing::sticky_shared_folder(dir);
  const std::string theirs = shared + "/theirs.txt", fifo = shared + "/fifo.txt";
  ASSERT_TRUE(gk::testing::file_as_nobody(theirs, "their own,"));
  ASSERT_TRUE(gk::testing::fifo_as_nobody(fifo));
  // nobody waits at the FIFO for what root writes.
  gk::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(reader);
  const char kNotWritten[] = "a file or FIFO of another user in a sticky world-writable folder is not written";
  for (const std::string& path : {theirs, fifo}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(replace(path, "root's graph\n"), path + ": " + kNotWritten);
    EXPECT_EQ(in_place(path, "root's,corpus,"), path + ": " + kNotWritten);
    EXPECT_EQ(in_place(path, "root's,corpus,", InPlaceMode::append), path + ": " + kNotWritten);
  }
  char got[64];
  EXPECT_LE(::read(reader.get(), got, sizeof got), 0) << "root's output reached the FIFO";
  EXPECT_EQ(read_file(theirs), "their own,");
  struct stat st;
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
  EXPECT_EQ(names_in(shared), (std::vector<std::string>{"fifo.txt", "theirs.txt"}));
}

// What the rule allows in such folders: the user's own FIFO and file, a
// file of the folder's owner, another user's file where the folder is not
// sticky.
TEST(OutputPolicy, FilesTheStickyRuleAllowsAreWritten) {
  if (!root()) GTEST_SKIP() << "needs root to act as a second user";
  TempDir dir;
  const std::string shared = gk::testing::sticky_shared_folder(dir);
  const std::string open_folder = dir / "open", their_folder = shared + "/theirs";
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open_folder.c_str(), 0777), 0);
  ASSERT_TRUE(gk::testing::as_nobody(
      [&] { return ::mkdir(their_folder.c_str(), 0777) == 0 && ::chmod(their_folder.c_str(), 01777) == 0 ? 0 : 1; }));
  ASSERT_TRUE(gk::testing::file_as_nobody(open_folder + "/g.txt", ""));
  ASSERT_TRUE(gk::testing::file_as_nobody(their_folder + "/g.txt", ""));
  write_file(shared + "/own.txt", "");
  for (const std::string& path : {shared + "/own.txt", open_folder + "/g.txt", their_folder + "/g.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(replace(path, "new,"), "");
    EXPECT_EQ(in_place(path, "more,", InPlaceMode::append), "");
    EXPECT_EQ(read_file(path), "new,more,");
  }
  const std::string own_fifo = shared + "/fifo";
  ASSERT_EQ(::mkfifo(own_fifo.c_str(), 0600), 0);
  gk::UniqueFd reader(::open(own_fifo.c_str(), O_RDONLY | O_NONBLOCK));
  EXPECT_EQ(in_place(own_fifo, "tokens,"), "");
  char got[16] = {};
  EXPECT_EQ(::read(reader.get(), got, sizeof got), 7);
}

TEST(OutputPolicy, LinksTheRuleAllowsAreFollowedAndStayLinks) {
  if (!root()) GTEST_SKIP() << "needs root to act as a second user";
  TempDir dir;
  const std::string shared = gk::testing::sticky_shared_folder(dir);
  const std::string open_folder = dir / "open";  // world-writable, not sticky
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open_folder.c_str(), 0777), 0);
  const std::string target = dir / "target.txt";
  struct Case {
    const char* what;
    std::string link;
    bool by_nobody;
  };
  const Case cases[] = {
      {"own link in a sticky folder", shared + "/own.txt", false},
      {"another user's link in a folder that is not sticky", open_folder + "/theirs.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(target, "old");
    if (c.by_nobody)
      ASSERT_TRUE(gk::testing::symlink_as_nobody(target, c.link));
    else
      ASSERT_EQ(::symlink(target.c_str(), c.link.c_str()), 0);
    EXPECT_EQ(replace(c.link, "replaced"), "");
    EXPECT_EQ(read_file(target), "replaced");
    EXPECT_EQ(in_place(c.link, "+more", InPlaceMode::append), "");
    EXPECT_EQ(read_file(target), "replaced+more");
    EXPECT_TRUE(S_ISLNK(mode_of(c.link))) << "the link was replaced by a file";
  }
}

// A device or a FIFO is written into as it is: never renamed over, never
// removed, and its errors are the job's.
TEST(OutputPolicy, DevicesAndFifosAreWrittenDirectly) {
  TempDir dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  gk::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(reader);
  EXPECT_EQ(replace(fifo, "through the pipe"), "");
  char got[64] = {};
  EXPECT_EQ(::read(reader.get(), got, sizeof got), 16);
  EXPECT_STREQ(got, "through the pipe");
  EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"pipe"}));

  EXPECT_EQ(in_place("/dev/null", "tokens,"), "");
  EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));

  // Last, as an unprivileged run cannot make a device.
  gk::testing::FullDevice device;
  if (!device.made()) GTEST_SKIP() << device.why_not();
  ReplacedFile full;
  ASSERT_TRUE(full.open(device.path())) << full.error();
  EXPECT_TRUE(full.direct());
  EXPECT_EQ(::write(full.fd(), "x", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  full.discard();
  EXPECT_TRUE(S_ISCHR(mode_of(device.path())));
  EXPECT_EQ(names_in(fs::path(device.path()).parent_path()), (std::vector<std::string>{"full"}));
}

// /dev/stdout is a link to /proc/self/fd/1, which names "pipe:[N]" when the
// output is a pipe: the kernel's own link is opened through, for either kind
// of output.
TEST(OutputPolicy, StandardOutputThatIsAPipeIsWrittenThroughItsLink) {
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole file" : "in place");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      ::_exit((whole ? replace("/dev/stdout", "through") : in_place("/dev/stdout", "through")).empty() ? 0 : 1);
    }
    ::close(fds[1]);
    char got[64] = {};
    ssize_t n = 0, r;
    while ((r = ::read(fds[0], got + n, sizeof got - 1 - n)) > 0) n += r;
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_STREQ(got, "through");
  }
}

TEST(OutputPolicy, ReplacedFileKeepsModeAndOwnerNewFileFollowsTheUmask) {
  TempDir dir;
  const std::string kept = dir / "kept.txt";
  write_file(kept, "old");
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  if (root()) ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
  EXPECT_EQ(replace(kept, "new"), "");
  EXPECT_EQ(read_file(kept), "new");
  struct stat st;
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root()) EXPECT_EQ(st.st_uid, 65534u);

  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    const mode_t old = ::umask(mask);
    const std::string fresh = dir / ("fresh" + std::to_string(mask));
    EXPECT_EQ(replace(fresh, "x"), "");
    EXPECT_EQ(in_place(fresh + ".c", "x,"), "");
    ::umask(old);
    EXPECT_EQ(mode_of(fresh) & 07777, 0666 & ~mask);
    EXPECT_EQ(mode_of(fresh + ".c") & 07777, 0666 & ~mask);
  }
}

// What a job gives up leaves nothing behind and changes nothing, and a job
// killed halfway leaves no file beside the target.
TEST(OutputPolicy, FailuresAndKilledWritersLeaveNothing) {
  TempDir dir;
  const std::string target = dir / "g.txt";
  write_file(target, "earlier");
  {
    ReplacedFile f;
    ASSERT_TRUE(f.open(target));
    ASSERT_TRUE(write_all(f.fd(), "half"));
  }  // dropped
  EXPECT_EQ(read_file(target), "earlier");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"g.txt"}));

  const pid_t child = ::fork();
  if (child == 0) {
    ReplacedFile f;
    if (!f.open(target) || !write_all(f.fd(), "half")) ::_exit(1);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_file(target), "earlier");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"g.txt"}));
}

TEST(OutputPolicy, RefusesWhatCannotBeAWholeFileOutput) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  struct Case {
    std::string path, reason;
  };
  const Case cases[] = {
      {dir / "folder", "Is a directory"},
      {dir / "folder/", "Is a directory"},
      {dir / "missing/g.txt", "No such file or directory"},
      {dir / std::string(256, 'n'), "File name too long"},
  };
  for (const Case& c : cases) EXPECT_EQ(replace(c.path, "x"), c.path + ": " + c.reason);
  // A file the user may not write is not replaced through the folder.
  const std::string locked = dir / "read-only.txt";
  write_file(locked, "keep");
  ::chmod(locked.c_str(), 0444);
  ::chmod(dir.path().c_str(), 0777);
  auto refused = [&] { return replace(locked, "x") == locked + ": Permission denied" ? 0 : 1; };
  EXPECT_TRUE(root() ? gk::testing::as_nobody(refused) : refused() == 0);
  EXPECT_EQ(read_file(locked), "keep");
}

// One writer at a time on a corpus file: the second fails before it
// empties anything, and a reader is refused while a writer holds it.
TEST(OutputPolicy, SecondWriterAndReadersAreRefusedWhileOneWrites) {
  TempDir dir;
  const std::string corpus = dir / "c0.txt";
  write_file(corpus, "kept,");
  InPlaceFile first;
  ASSERT_FALSE(open_in_place(corpus, InPlaceMode::append, first));
  EXPECT_EQ(in_place(corpus, "x,"), corpus + ": another job is using this file");
  EXPECT_EQ(read_file(corpus), "kept,");
  gk::UniqueFd reader(::open(corpus.c_str(), O_RDONLY));
  const auto busy = gk::output::lock_for_reading(reader.get());
  EXPECT_EQ(busy.err, EWOULDBLOCK);
  EXPECT_EQ(gk::output::describe(corpus, busy), corpus + ": another job is writing this file");
  first.fd.reset();
  // Now the reader holds it, and no writer empties it under the reader.
  EXPECT_FALSE(gk::output::lock_for_reading(reader.get()));
  EXPECT_EQ(in_place(corpus, "x,"), corpus + ": another job is using this file");
  EXPECT_EQ(read_file(corpus), "kept,");
  reader.reset();
  EXPECT_EQ(in_place(corpus, "x,"), "");
  EXPECT_EQ(read_file(corpus), "x,");
}

// The check a job makes before slow work finds what open_in_place would
// refuse, and touches nothing: no file made, emptied or left locked.
TEST(OutputPolicy, CheckBeforeWritingInPlaceTouchesNothing) {
  TempDir dir;
  const std::string kept = dir / "kept.txt", held = dir / "held.txt", fresh = dir / "fresh.txt";
  write_file(kept, "kept,");
  write_file(held, "held,");
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  InPlaceFile writer;
  ASSERT_FALSE(open_in_place(held, InPlaceMode::append, writer));
  struct Case {
    std::string path, refusal;  // "" for none
  };
  const Case cases[] = {
      {kept, ""},
      {fresh, ""},
      {"/dev/null", ""},
      {held, held + ": another job is using this file"},
      {dir / "folder", dir / "folder: Is a directory"},
      {dir / "missing/c0.txt", dir / "missing/c0.txt: No such file or directory"},
      {kept + "/c0.txt", kept + "/c0.txt: Not a directory"},
      {dir / std::string(256, 'n'), dir / std::string(256, 'n') + ": File name too long"},
  };
  for (const Case& c : cases) {
    const auto why = gk::output::check_in_place(c.path);
    EXPECT_EQ(why ? gk::output::describe(c.path, why) : "", c.refusal);
  }
  EXPECT_EQ(read_file(kept), "kept,");
  EXPECT_FALSE(fs::exists(fresh));
  writer = {};
  EXPECT_EQ(in_place(kept, "new,"), "") << "the check left a lock";
}

const char kDeviceIsNoList[] = "a character device is not read as a list (a file, a pipe or a FIFO is)";

// An input list is a file, a pipe or a FIFO: a character device (which may
// never end, as /dev/zero) and a folder are refused before any read.
TEST(OutputPolicy, InputListsAreFilesPipesOrFifos) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  struct Refused {
    std::string path, reason;
  };
  const Refused refused[] = {
      {"/dev/zero", kDeviceIsNoList},
      {"/dev/null", kDeviceIsNoList},
      {dir / "folder", "Is a directory"},
      {dir / "missing", "No such file or directory"},
  };
  for (const Refused& r : refused) {
    gk::UniqueFd fd;
    const auto why = gk::output::open_list(r.path, fd);
    EXPECT_EQ(gk::output::describe(r.path, why), r.path + ": " + r.reason);
    EXPECT_FALSE(fd) << r.path;
  }

  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  gk::UniqueFd writer(::open(fifo.c_str(), O_RDWR));  // a writer, so that the open does not wait
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  gk::UniqueFd pipe_read(fds[0]), pipe_write(fds[1]);
  for (const std::string& path : {fifo, "/proc/self/fd/" + std::to_string(pipe_read.get())}) {
    gk::UniqueFd fd;
    EXPECT_FALSE(gk::output::open_list(path, fd)) << path;
    EXPECT_TRUE(fd) << path;
  }
}

}  // namespace
