#pragma once
// Interrupts (SIGINT, SIGTERM, SIGHUP) while the tool works. A job runs on
// the main thread inside the library, which can be neither re-entered nor
// unwound from a signal handler; so the tool blocks the signals in every
// thread and takes them on a thread of its own. That thread writes one line
// saying what is incomplete, runs the clean-ups registered (the demo stops
// its server), and ends the process with 128 + the signal: 130 for SIGINT,
// 143 for SIGTERM, 129 for SIGHUP (a terminal that went away). Nothing is
// removed that was complete before: corpus files are written in whole
// items, and whole-file outputs (graph files, bg.txt, pictures, pages) are
// unnamed until they are complete, so an earlier file stays.

#include <functional>
#include <string>
#include <string_view>

namespace gk::cli {

// The process-wide watch, made once by the tool before it starts any other
// thread (threads inherit the blocked signals). Programs started by the
// tool get the signals back (see run_process).
class InterruptWatch {
 public:
  explicit InterruptWatch(std::string_view command);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
};

// While one lives, an interrupt's line names what it says: what(), called
// on the watcher thread, may look at files and at what the constructor's
// caller keeps unchanged, never call into the library. Notes made later
// (inner steps) come first in the line.
class InterruptNote {
 public:
  explicit InterruptNote(std::function<std::string()> what);
  ~InterruptNote();
  InterruptNote(const InterruptNote&) = delete;
  InterruptNote& operator=(const InterruptNote&) = delete;

 private:
  std::function<std::string()> what_;
  friend struct InterruptRegistry;
};

// While one lives, an interrupt runs cleanup() before the line is written.
class InterruptCleanup {
 public:
  explicit InterruptCleanup(std::function<void()> cleanup);
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

 private:
  std::function<void()> cleanup_;
  friend struct InterruptRegistry;
};

// "(an earlier FILE is kept)" or "" when path names no file now: said of an
// output that an interrupt leaves unwritten.
std::string earlier_file_kept(const std::string& path);

}  // namespace gk::cli
