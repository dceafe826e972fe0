#include "jobs/graph_workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "frame/cli.h"
#include "frame/interrupt.h"
#include "frame/progress.h"
#include "frame/tool_output.h"
#include "graph_korvish.h"
#include "jobs/corpus_files.h"
#include "jobs/tables.h"

namespace gk::cli {

namespace {

// What a worker sends: a claim record (row -2, column: the piece's number)
// before it counts each piece it takes, then the non-zero cells of its block, then one
// end record (row -1; column: the length of the text that follows, the
// library's line when the count failed; count: 0 for files counted in full,
// 1 for a failure). A stream without its end record is a worker that did not
// finish.
struct Cell {
  std::int32_t row, column, count;
};
constexpr std::int32_t kEndRow = -1, kClaimRow = -2;

// A worker's pipe holds this much (the most an unprivileged process may ask
// for), so that a worker writes its cells in few large pieces and the tool
// reads them so.
constexpr std::size_t kPipeBytes = std::size_t{1} << 20;
constexpr std::size_t kCellsAWrite = kPipeBytes / 2 / sizeof(Cell);

std::int32_t block_rows(const GraphJob& job) { return std::clamp(job.row_limit, 0, kMatrixRows); }
std::int32_t block_columns(const GraphJob& job) { return std::clamp(job.column_limit, 0, kMatrixColumns); }

// A piece of the counting that a worker takes: a whole corpus file, or one
// of the equal parts of its window pass.
struct Piece {
  std::int32_t file = -1, part = 0, parts = 1;
};

// The pieces of a job, in the order workers take them, as the library
// plans them (graph_korvish_job_pieces): whole files, then the last ones
// in parts.
class PiecePlan {
 public:
  PiecePlan(const GraphJob& job, std::int32_t workers) {
    // Asked how many, then filled: again if a file changed kind in between.
    for (std::int64_t n = 0;;) {
      const std::int64_t got = graph_korvish_job_pieces(job.corpus.c_str(), job.file_count, workers, file_.data(),
                                                        part_.data(), parts_.data(), n);
      if (got < 0) throw Failure(graph_korvish_last_error());
      if (got == n) break;
      n = got;
      file_.resize(static_cast<std::size_t>(n));
      part_.resize(file_.size());
      parts_.resize(file_.size());
    }
  }

  std::int64_t pieces() const { return static_cast<std::int64_t>(file_.size()); }

  // Piece g, 0 <= g < pieces().
  Piece piece(std::int64_t g) const {
    const auto i = static_cast<std::size_t>(g);
    return {file_[i], part_[i], parts_[i]};
  }

 private:
  std::vector<std::int32_t> file_, part_, parts_;
};

// The pieces not yet taken, in memory that the tool and its workers share:
// a worker takes the next piece whenever it is free, so that workers on
// busier cores count less and all end close together (equal shares fixed
// in advance ended up to half a second apart on eight cores). The counts do
// not depend on who counts what: each file is counted with the item limit
// it has in the whole job, its parts add up to its pass, and the sum is the
// same in any order.
class PieceQueue {
 public:
  explicit PieceQueue(std::int64_t pieces) : pieces_(pieces) {
    void* shared = ::mmap(nullptr, sizeof(Next), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
      throw Failure("cannot share the list of corpus files with the workers: " + std::string(std::strerror(errno)));
    next_ = new (shared) Next(0);
  }
  ~PieceQueue() { ::munmap(next_, sizeof(Next)); }
  PieceQueue(const PieceQueue&) = delete;
  PieceQueue& operator=(const PieceQueue&) = delete;

  // The next piece's number, or -1 when every piece is taken. Each worker
  // takes once more than it counts, which 64 bits hold with room to spare.
  std::int64_t take() const {
    const std::int64_t g = next_->fetch_add(1, std::memory_order_relaxed);
    return g < pieces_ ? g : -1;
  }

 private:
  using Next = std::atomic<std::int64_t>;
  static_assert(Next::is_always_lock_free, "shared between processes, so it must not need a lock");
  std::int64_t pieces_;
  Next* next_ = nullptr;
};

// Sends the worker's counted cells, taken out of the library's share block
// a pipe's worth at a time. False when the pipe takes no more.
bool send_share(int fd) {
  std::vector<std::int32_t> rows(kCellsAWrite), columns(kCellsAWrite);
  std::vector<std::int64_t> counts(kCellsAWrite);
  std::vector<Cell> out(kCellsAWrite);
  for (;;) {
    const std::int64_t n = graph_korvish_share_take(rows.data(), columns.data(), counts.data(),
                                                    static_cast<std::int64_t>(kCellsAWrite));
    if (n < 0) return false;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
      // A share's count may pass what a cell holds; the sum's cell stops
      // there anyway.
      out[i] = {rows[i], columns[i], static_cast<std::int32_t>(std::min<std::int64_t>(counts[i], INT32_MAX))};
    if (!write_all(fd, out.data(), static_cast<std::size_t>(n) * sizeof(Cell))) return false;
    if (static_cast<std::size_t>(n) < kCellsAWrite) return true;
  }
}

// The worker, after the fork: the pieces it takes counted into the library's
// share block (empty in the tool, so in its fork too), its cells sent.
// Never returns; never runs the tool's exit handlers, which belong to the
// tool's process (its threads are not in this one).
[[noreturn]] void work(const GraphJob& job, const PiecePlan& plan, const PieceQueue& queue, int fd) {
  bool counted = true;
  for (std::int64_t g; counted && (g = queue.take()) >= 0;) {
    const Cell claim{kClaimRow, static_cast<std::int32_t>(g), 0};
    if (!write_all(fd, &claim, sizeof claim)) ::_exit(1);
    const Piece piece = plan.piece(g);
    counted = graph_korvish_share_count_part(job.corpus.c_str(), job.vocabulary.c_str(), job.file_count,
                                             job.last_file_items, piece.file, piece.part, piece.parts,
                                             job.row_limit, job.column_limit, job.vocabulary_count) == 0;
  }
  std::string why;  // short texts stay in the string itself: no allocation
  if (!counted) {
    why = graph_korvish_last_error();
  } else {
    bool sent = true;
    try {
      sent = send_share(fd);
    } catch (const std::bad_alloc&) {
      counted = false;
      why = "out of memory";
    }
    // A pipe that takes no more: the tool is gone or has given up on us.
    if (!sent) ::_exit(1);
  }
  const Cell end_record{kEndRow, static_cast<std::int32_t>(why.size()), counted ? 0 : 1};
  const bool sent = write_all(fd, &end_record, sizeof end_record) && write_all(fd, why.data(), why.size());
  ::_exit(sent && counted ? 0 : 1);
}

struct Worker {
  Piece last;  // the piece it took last (file -1 before its first)
  pid_t pid = -1;
  UniqueFd pidfd;  // signals reach this process only, even after it was reaped
  UniqueFd pipe;   // the read end, closed at its end of file
  std::vector<char> partial;  // the start of a record not yet whole
  std::optional<std::string> failure;  // the text of its end record, when it failed
  bool finished = false;  // its end record came
  std::size_t message_left = 0;
  std::uint64_t share_bytes = 0;  // the size of the files it took, for the progress line
  std::atomic<std::uint64_t> bytes_read{0};  // the most its counter has shown
  std::atomic<bool> reaped{false};
};

// The worker in a failure's text, by the file it took last: the one it was
// counting, unless it failed after its last count.
std::string worker_name(const GraphJob& job, const Worker& w) {
  if (w.last.file < 0) return "the worker process that had taken no corpus file yet";
  return "the worker process counting " + corpus_file_name(job.corpus, w.last.file) +
         (w.last.parts > 1 ? " (part " + std::to_string(w.last.part + 1) + " of " + std::to_string(w.last.parts) + ")"
                           : "");
}

void kill_worker(const Worker& w) {
  if (w.pidfd) ::syscall(SYS_pidfd_send_signal, w.pidfd.get(), SIGKILL, nullptr, 0);
}

// The workers of one job: started, read, reaped; a worker left running when
// the job fails is killed and reaped here.
class Workers {
 public:
  Workers(const GraphJob& job, std::int32_t jobs, bool progress)
      : job_(job),
        plan_(job, std::clamp(jobs, 1, kMaxGraphJobs)),
        queue_(plan_.pieces()),
        progress_(progress) {
    const std::int32_t n = static_cast<std::int32_t>(std::clamp<std::int64_t>(jobs, 1, std::max<std::int64_t>(plan_.pieces(), 1)));
    workers_.reserve(static_cast<std::size_t>(n));
    for (std::int32_t s = 0; s < n; ++s) workers_.push_back(std::make_unique<Worker>());
  }
  ~Workers() {
    for (auto& w : workers_) kill_worker(*w);
    for (auto& w : workers_) reap(*w);
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void start() {
    const pid_t tool = ::getpid();
    for (auto& slot : workers_) {
      Worker& w = *slot;
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) throw Failure("cannot make a pipe for a worker: " + std::string(std::strerror(errno)));
      UniqueFd read_end(fds[0]), write_end(fds[1]);
      (void)::fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(kPipeBytes));  // a smaller pipe only costs reads
      std::fflush(nullptr);  // nothing buffered is written twice
      const pid_t pid = ::fork();
      if (pid < 0) throw Failure("cannot start a worker process: " + std::string(std::strerror(errno)));
      if (pid == 0) {
        // Ends with the tool, whatever ends the tool.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != tool) ::_exit(1);
        work(job_, plan_, queue_, write_end.get());
      }
      w.pid = pid;
      w.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
      w.pipe = std::move(read_end);
    }
  }

  // Reads every pipe as it fills, adding whole cells to the matrix; returns
  // when every worker has ended. A Failure, naming the worker's files and
  // why, at the first that failed.
  void collect() {
    for (;;) {
      std::vector<pollfd> polled;
      std::vector<Worker*> of;
      for (auto& w : workers_)
        if (w->pipe) {
          polled.push_back({w->pipe.get(), POLLIN, 0});
          of.push_back(w.get());
        }
      if (polled.empty()) return;
      if (::poll(polled.data(), polled.size(), -1) < 0) {
        if (errno == EINTR) continue;
        throw Failure("poll: " + std::string(std::strerror(errno)));
      }
      for (std::size_t i = 0; i < polled.size(); ++i)
        if (polled[i].revents) read_from(*of[i]);
    }
  }

  // The bytes the workers have read so far, for the progress line: run on
  // the progress thread, it reads /proc alone.
  std::optional<std::uint64_t> bytes_read() const {
    std::uint64_t sum = 0;
    for (const auto& w : workers_) {
      if (!w->reaped)
        if (auto now = process_bytes_read(w->pid); now && *now > w->bytes_read) w->bytes_read = *now;
      sum += w->bytes_read;
    }
    return sum;
  }

  // On an interrupt, from its thread: the workers end at once.
  void kill_all() const {
    for (const auto& w : workers_) kill_worker(*w);
  }

 private:
  void read_from(Worker& w) {
    const ssize_t got = ::read(w.pipe.get(), buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) return;
    if (got <= 0) {
      w.pipe.reset();
      check_end(w);
      return;
    }
    const char* const buf = buffer_.data();
    const auto n = static_cast<std::size_t>(got);
    rows_.clear();
    columns_.clear();
    counts_.clear();
    const auto take_cell = [&](const Cell& cell) {
      if (cell.row == kClaimRow) {
        if (cell.column < 0 || cell.column >= plan_.pieces()) fail(w, "it took a piece of the job that is not there");
        w.last = plan_.piece(cell.column);
        // Its counter goes with it: what it read is known by the sizes of
        // its pieces once it has sent its counts.
        if (progress_)
          w.share_bytes +=
              total_size({corpus_file_name(job_.corpus, w.last.file)}, Missing::counts_empty) / w.last.parts;
        return;
      }
      if (cell.row == kEndRow) {
        w.finished = true;
        if (cell.count != 0) {
          w.failure.emplace();
          w.message_left = static_cast<std::size_t>(std::max(cell.column, 0));
        }
        return;
      }
      rows_.push_back(cell.row);
      columns_.push_back(cell.column);
      counts_.push_back(cell.count);
    };
    for (std::size_t at = 0; at < n;) {
      if (w.message_left > 0) {
        const std::size_t take = std::min(w.message_left, n - at);
        w.failure->append(buf + at, take);
        w.message_left -= take;
        at += take;
        continue;
      }
      if (w.finished) fail(w, "it sent more than its counts");
      Cell cell;
      if (w.partial.empty() && n - at >= sizeof cell) {
        // The usual case: whole cells straight from the buffer.
        std::memcpy(&cell, buf + at, sizeof cell);
        at += sizeof cell;
      } else {
        // A cell split between two reads.
        const std::size_t take = std::min(sizeof cell - w.partial.size(), n - at);
        w.partial.insert(w.partial.end(), buf + at, buf + at + take);
        at += take;
        if (w.partial.size() < sizeof cell) break;
        std::memcpy(&cell, w.partial.data(), sizeof cell);
        w.partial.clear();
      }
      take_cell(cell);
    }
    // A failure's text may come in more than one read: it is told at the end.
    if (graph_korvish_add_counts(rows_.data(), columns_.data(), counts_.data(),
                                 static_cast<std::int64_t>(rows_.size())) != 0)
      fail(w, graph_korvish_last_error());
  }

  // Waits for a worker's end; its wait status.
  static int reap(Worker& w) {
    int status = 0;
    if (w.pid <= 0 || w.reaped) return status;
    pid_t done;
    do done = ::waitpid(w.pid, &status, 0);
    while (done < 0 && errno == EINTR);
    w.reaped = true;
    return status;
  }

  // At the end of a worker's pipe: a Failure unless it sent all its counts
  // and exited 0.
  void check_end(Worker& w) {
    const int status = reap(w);
    if (WIFSIGNALED(status))
      fail(w, "it was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
                  ")");
    if (w.failure) fail(w, *w.failure);
    if (!w.finished || w.partial.size() != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      fail(w, "it ended (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                  ") before it had sent its counts");
    if (w.share_bytes > w.bytes_read) w.bytes_read = w.share_bytes;
  }

  [[noreturn]] void fail(const Worker& w, const std::string& why) {
    throw Failure(worker_name(job_, w) + " failed: " + why);
  }

  const GraphJob& job_;
  PiecePlan plan_;
  PieceQueue queue_;
  bool progress_;
  std::vector<std::unique_ptr<Worker>> workers_;
  // One read's worth, and its cells as the library takes them: kept from
  // read to read, so that a read allocates nothing.
  std::vector<char> buffer_ = std::vector<char>(kPipeBytes);
  std::vector<std::int32_t> rows_ = reserved<std::int32_t>(), columns_ = reserved<std::int32_t>();
  std::vector<std::int64_t> counts_ = reserved<std::int64_t>();

  template <typename T>
  static std::vector<T> reserved() {
    std::vector<T> v;
    v.reserve(kPipeBytes / sizeof(Cell) + 1);
    return v;
  }
};

std::optional<std::int64_t> available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::int64_t kilobytes = 0;
  std::string unit;
  while (in >> key >> kilobytes >> unit)
    if (key == "MemAvailable:") return kilobytes * 1024;
  return std::nullopt;
}

}  // namespace

std::int32_t default_graph_jobs(const GraphJob& job) {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  std::int64_t jobs = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
  // No more workers than the files that are there: a file count far past
  // them (a missing first file among such counts) leaves the job's own pass
  // to name what is missing, at once. Fewer files than cores, all there,
  // are counted in parts, kMostParts a file at the most.
  const std::int64_t looked_for = std::min<std::int64_t>(jobs, std::max(job.file_count, 1));
  std::int64_t present = 0;
  while (present < looked_for &&
         ::access(corpus_file_name(job.corpus, static_cast<std::int32_t>(present)).c_str(), F_OK) == 0)
    ++present;
  jobs = present < looked_for ? std::max<std::int64_t>(present, 1) : std::min(jobs, present * kMostParts);
  if (const auto available = available_memory()) {
    // The tool's own block (4 bytes a cell) and each worker's share block
    // (2 bytes a cell).
    const std::int64_t cells = std::int64_t{block_rows(job)} * block_columns(job);
    jobs = std::min(jobs, (*available - 4 * cells) / (2 * cells + kWorkerMargin));
  }
  return static_cast<std::int32_t>(std::max<std::int64_t>(jobs, 1));
}

void count_in_workers(const GraphJob& job, std::int32_t jobs, bool progress) {
  Workers workers(job, jobs, progress);
  InterruptCleanup stop([&] { workers.kill_all(); });
  workers.start();
  // The sum goes into pages the kernel supplies now, while the workers count.
  if (graph_korvish_prepare_counts(block_rows(job), block_columns(job), 0) != 0)
    throw Failure(graph_korvish_last_error());
  ReadStatus read(progress ? numbered_size(job.corpus, job.file_count, Missing::counts_empty) : 0,
                  [&] { return workers.bytes_read(); });
  ProgressLine line(STDERR_FILENO, progress, [&] { return std::string("graph: ") + read(); });
  workers.collect();
}

}  // namespace gk::cli
