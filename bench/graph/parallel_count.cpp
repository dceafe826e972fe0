// graph_builder's counting spread over forked worker processes through the
// library's C interface alone, as a host such as the tool's `graph --jobs N`
// does it: each worker takes pieces one at a time as it is free (whole
// files, and parts of the passes over the last ones), counts them into its
// share block (graph_korvish_share_count_part) and sends the counted cells
// (graph_korvish_share_take) through a pipe; the parent adds them as they come
// (graph_korvish_add_counts) and writes the graph file with graph_builder and
// a file_count of 0. parallel_bench.py runs it.
//
//   parallel_count PREFIX VOCABULARY FILES LAST_FILE_ITEMS ROWS COLUMNS WORDS GRAPH JOBS
//
// Prints the seconds from the first fork to the graph file's commit, the
// digest of the whole matrix afterwards (matrix_digest below) and the
// seconds the digest took. A worker that fails or ends by a signal fails the
// run (exit 1, the library's line and one naming the worker) and no graph
// file is written.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "graph_korvish.h"

namespace {

constexpr int32_t kMatrixRows = 6000, kMatrixColumns = 12000;
// A pipe of this much (the most an unprivileged process may ask for): the
// cells cross it in few large pieces.
constexpr std::size_t kPipeBytes = std::size_t{1} << 20;

struct Cell {
  int32_t row, column, count;
};

struct Worker {
  pid_t pid = -1;
  int fd = -1;  // the read end of its pipe, -1 once it has ended
  std::vector<char> bytes;  // the cells it sent
};

bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The pieces the workers take, as the library plans them for the tool's
// graph --jobs (graph_korvish_job_pieces).
struct Plan {
  std::vector<int32_t> file, part, parts;
  int64_t pieces = 0;

  Plan(const char* prefix, int32_t files, int32_t workers) {
    // Asked how many, then filled: again if a file changed kind in between.
    for (;;) {
      const int64_t got = graph_korvish_job_pieces(prefix, files, workers, file.data(), part.data(), parts.data(), pieces);
      if (got < 0) std::exit(1);
      if (got == pieces) break;
      pieces = got;
      file.resize(static_cast<std::size_t>(pieces));
      part.resize(file.size());
      parts.resize(file.size());
    }
  }
  std::array<int32_t, 3> piece(int64_t g) const {
    const auto i = static_cast<std::size_t>(g);
    return {file[i], part[i], parts[i]};
  }
};

// The worker: the pieces it takes counted into its share block, the cells
// sent in order. Exits 0, or 1 after the library's line.
[[noreturn]] void count_in_child(int fd, char** argv, std::atomic<int64_t>& next, const Plan& plan) {
  // The next piece not yet taken, whenever this worker is free: workers on
  // busier cores count less, and all end close together.
  const int32_t files = std::atoi(argv[3]), last_items = std::atoi(argv[4]);
  const int32_t row_limit = std::atoi(argv[5]), column_limit = std::atoi(argv[6]), words = std::atoi(argv[7]);
  for (int64_t g; (g = next.fetch_add(1, std::memory_order_relaxed)) < plan.pieces;) {
    const auto [m, part, parts] = plan.piece(g);
    if (graph_korvish_share_count_part(argv[1], argv[2], files, last_items, m, part, parts, row_limit, column_limit,
                                       words) != 0)
      ::_exit(1);
  }
  constexpr std::size_t kTake = kPipeBytes / 2 / sizeof(Cell);
  std::vector<int32_t> r(kTake), k(kTake);
  std::vector<int64_t> c(kTake);
  std::vector<Cell> out(kTake);
  for (int64_t n = kTake; n == static_cast<int64_t>(kTake);) {
    n = graph_korvish_share_take(r.data(), k.data(), c.data(), static_cast<int64_t>(kTake));
    if (n < 0) ::_exit(1);
    for (int64_t i = 0; i < n; ++i) out[i] = {r[i], k[i], static_cast<int32_t>(std::min<int64_t>(c[i], INT32_MAX))};
    if (!write_all(fd, out.data(), static_cast<std::size_t>(n) * sizeof(Cell))) ::_exit(1);
  }
  ::_exit(0);
}

// Sum over every cell i (row * 12000 + column) of the cell, sign-extended,
// times a pseudo-random weight of i (splitmix64's finalizer of
// (i + 1) * 0x9e3779b97f4a7c15), modulo 2^64: parallel_bench.py computes the
// same of its matrices, so that whole matrices are compared.
uint64_t matrix_digest() {
  uint64_t sum = 0;
  for (uint64_t i = 0; i < uint64_t{kMatrixRows} * kMatrixColumns; ++i) {
    uint64_t z = (i + 1) * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    sum += static_cast<uint64_t>(static_cast<int64_t>(graph[i / kMatrixColumns][i % kMatrixColumns])) * z;
  }
  return sum;
}

// Cells are added as they come, while other workers still count, so that
// only the last worker's reach the matrix after every count is done.
constexpr std::size_t kAddEvery = std::size_t{1} << 20;

// Adds the whole cells a worker has sent so far and keeps the part of one
// that is not whole yet.
bool add_whole_cells(Worker& w) {
  const std::size_t cells = w.bytes.size() / sizeof(Cell);
  std::vector<int32_t> r(cells), k(cells);
  std::vector<int64_t> c(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    Cell cell;
    std::memcpy(&cell, w.bytes.data() + i * sizeof(Cell), sizeof cell);
    r[i] = cell.row;
    k[i] = cell.column;
    c[i] = cell.count;
  }
  w.bytes.erase(w.bytes.begin(), w.bytes.begin() + static_cast<std::ptrdiff_t>(cells * sizeof(Cell)));
  return graph_korvish_add_counts(r.data(), k.data(), c.data(), static_cast<int64_t>(cells)) == 0;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "parallel_count: %s; no graph file written\n", why.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr,
                 "usage: parallel_count PREFIX VOCABULARY FILES LAST_FILE_ITEMS ROWS COLUMNS WORDS GRAPH JOBS\n");
    return 2;
  }
  const int32_t files = std::max(std::atoi(argv[3]), 0), jobs = std::max(std::atoi(argv[9]), 1);
  const int32_t rows = std::clamp(std::atoi(argv[5]), 0, kMatrixRows);
  const int32_t columns = std::clamp(std::atoi(argv[6]), 0, kMatrixColumns);
  const auto start = std::chrono::steady_clock::now();

  // The files not yet taken, in memory the workers share.
  void* shared = ::mmap(nullptr, sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
  if (shared == MAP_FAILED) fail(std::string("mmap: ") + std::strerror(errno));
  auto* next = new (shared) std::atomic<int64_t>(0);
  const Plan plan(argv[1], files, jobs);
  const auto n = static_cast<int32_t>(std::min<int64_t>(jobs, plan.pieces));
  std::vector<Worker> workers(static_cast<std::size_t>(n));
  for (int32_t s = 0; s < n; ++s) {
    Worker& w = workers[static_cast<std::size_t>(s)];
    int fds[2];
    if (::pipe(fds) != 0) fail(std::string("pipe: ") + std::strerror(errno));
    (void)::fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
    std::fflush(nullptr);
    w.pid = ::fork();
    if (w.pid < 0) fail(std::string("fork: ") + std::strerror(errno));
    if (w.pid == 0) {
      ::close(fds[0]);
      for (int32_t o = 0; o < s; ++o) ::close(workers[static_cast<std::size_t>(o)].fd);
      count_in_child(fds[1], argv, *next, plan);
    }
    ::close(fds[1]);
    w.fd = fds[0];
  }

  // The sum goes into pages the kernel supplies now, while the workers count.
  if (graph_korvish_prepare_counts(rows, columns, 0) != 0) return 1;

  // Every pipe is drained as it fills, so that no worker waits on a full one.
  for (int open = n; open > 0;) {
    std::vector<pollfd> polled;
    std::vector<Worker*> of;
    for (Worker& w : workers)
      if (w.fd >= 0) {
        polled.push_back({w.fd, POLLIN, 0});
        of.push_back(&w);
      }
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      fail(std::string("poll: ") + std::strerror(errno));
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (!polled[i].revents) continue;
      Worker& w = *of[i];
      static std::vector<char> buf(kPipeBytes);
      const ssize_t got = ::read(w.fd, buf.data(), buf.size());
      if (got > 0) {
        w.bytes.insert(w.bytes.end(), buf.data(), buf.data() + got);
        if (w.bytes.size() >= kAddEvery && !add_whole_cells(w)) return 1;
      } else if (got == 0 || errno != EINTR) {
        ::close(w.fd);
        w.fd = -1;
        --open;
      }
    }
  }
  for (Worker& w : workers) {
    int status = 0;
    if (::waitpid(w.pid, &status, 0) != w.pid) fail("waitpid: " + std::string(std::strerror(errno)));
    if (WIFSIGNALED(status))
      fail("worker " + std::to_string(w.pid) + " was killed by signal " + std::to_string(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || w.bytes.size() % sizeof(Cell) != 0)
      fail("worker " + std::to_string(w.pid) + " failed");
  }

  for (Worker& w : workers)
    if (!add_whole_cells(w)) return 1;
  if (graph_builder(nullptr, nullptr, argv[1], argv[2], 0, std::atoi(argv[4]), std::atoi(argv[5]),
                    std::atoi(argv[6]), std::atoi(argv[7]), argv[8]) != 0)
    return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto digest_start = std::chrono::steady_clock::now();
  const uint64_t digest = matrix_digest();
  std::printf("%.6f %016llx %.6f\n", seconds, static_cast<unsigned long long>(digest),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - digest_start).count());
  return 0;
}
