"""Benchmark: the graph job's counting on every core and on a Dask cluster.

    python bench/graph/parallel_bench.py [--files 24] [--workers 1,2,4,8,all]
        [--fork 1,2,4,8,all] [--driver PATH] [--tool-jobs 1,2,4,8,all] [--tool PATH]
        [--dask 2,4] [--runs 3]
        [--sample DIR] [--keep]
    cmake --build build --target parallel_bench     # with -DGRAPH_KORVISH_BENCH=ON

Writes the Brown sample (a document marker per file, a block marker per
paragraph, every clean token; no stop words dropped), repeated as one stream
cut into corpus files of 10,000,000 items each, and a vocabulary of the
12,000 most frequent tokens of the first file (the whole matrix: 6,000 rows,
12,000 columns). Then, each in a fresh process (median of --runs, taken in
rounds of every measurement in turn, so that the machine's load drifting
over the run reaches them alike):

  - graph_builder over every file in one process: the baseline;
  - graph_builder_parallel with N worker processes (concurrent.futures,
    forks of a fork server, which the timed call starts), for each N of
    --workers ("all": the usable cores);
  - parallel_count (bench/graph/parallel_count.cpp) with N forked workers,
    for each N of --fork: the library's C interface alone, as the tool's
    `graph --jobs N` uses it;
  - the tool's `graph-korvish graph --jobs N` (forked workers, the sum
    written by graph_builder), for each N of --tool-jobs: timed as a whole
    process only (it prints no matrix digest, so only its graph file is
    compared);
  - graph_builder_parallel on a dask.distributed LocalCluster of N worker
    processes (one thread each, TCP on 127.0.0.1), for each N of --dask; the
    cluster is started before the clock (a user's cluster is up already), and
    the whole process's time includes its start.

For each: the time around the job and of the whole process (less the
benchmark's own digest of the matrix, made in that process), the speed-ups
over the baseline's (around the job and as whole processes), the peak memory of the process and all its workers
together (proportional set sizes summed, sampled every 20 ms) against the
stated bound, and whether the graph file and the whole matrix are those of
the baseline, byte for byte. Exits 1 when a graph file or a matrix differs,
or when the speed-up stays below 0.7 x N for a process count of 8 or fewer.

Runs with the installed package (or PYTHONPATH=python and
GRAPH_KORVISH_LIBRARY); needs the analysis extra, and the dask extra for
--dask.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import graph_korvish as gk
from graph_korvish._parallel import usable_cores, worker_bytes

ITEMS_PER_FILE = 10_000_000
ROWS, COLUMNS = 6000, 12000
TARGET = 0.7  # speed-up at least TARGET x N, for N up to 8


# --- the inputs -------------------------------------------------------------


def sample_dir(given: str | None) -> Path:
    if given:
        return Path(given)
    if os.environ.get("GRAPH_KORVISH_SAMPLE"):
        return Path(os.environ["GRAPH_KORVISH_SAMPLE"])
    cache = Path(os.environ.get("GRAPH_KORVISH_CACHE") or Path.home() / ".cache" / "graph_korvish")
    return cache / "brown"


def sample_items(lib: gk.Library, folder: Path) -> list[bytes]:
    """One repetition of the sample as corpus items, as graph_bench makes it."""
    names = (folder / "files.txt").read_text().split()
    if not names:
        sys.exit(f"no sample in {folder}: run scripts/fetch-sample.sh")
    items: list[bytes] = []
    block = 0
    for doc, name in enumerate(names, 1):
        items.append(b"<doc_id=%d>" % doc)
        for paragraph in (folder / f"{name}.txt").read_bytes().splitlines():
            block += 1
            items.append(b"[block_id=%d]" % block)
            n = lib.tokenizer(paragraph)
            items.extend(t.encode() for t in lib.my_tokens[:n])
    return items


def write_corpus(lib: gk.Library, folder: Path, work: Path, files: int) -> None:
    """files corpus files of ITEMS_PER_FILE items, cut from the sample
    repeated as one stream, so that no two files are alike."""
    items = sample_items(lib, folder)
    stream = b"".join(i + b"," for i in items)
    offsets = [0]
    for i in items:
        offsets.append(offsets[-1] + len(i) + 1)
    per = len(items)
    position = 0  # item index in the stream
    for m in range(files):
        with open(work / f"c_{m}.txt", "wb") as out:
            left = ITEMS_PER_FILE
            while left:
                start = position % per
                take = min(left, per - start)
                out.write(stream[offsets[start] : offsets[start + take]])
                left -= take
                position += take
    print(f"corpus: {files} files of {ITEMS_PER_FILE:,} items ({files * ITEMS_PER_FILE:,} in all), "
          f"{per:,} items a repetition of the sample", flush=True)


# --- the child: one measurement in a fresh process ----------------------------


def matrix_digest(lib: gk.Library) -> str:
    """The digest parallel_count prints: the sum over every cell i of the
    matrix of the cell, sign-extended, times splitmix64's finalizer of
    (i + 1) * 0x9e3779b97f4a7c15, modulo 2^64, in hexadecimal."""
    import numpy as np

    cells = lib.graph_matrix().reshape(-1)
    total = np.uint64(0)
    step = 1 << 20  # a few MB of temporaries: the peak stays the job's
    with np.errstate(over="ignore"):
        for start in range(0, cells.size, step):
            z = (np.arange(start, min(start + step, cells.size), dtype=np.uint64) + np.uint64(1)) * np.uint64(
                0x9E3779B97F4A7C15
            )
            z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
            z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
            z ^= z >> np.uint64(31)
            part = cells[start : start + step].astype(np.int64).view(np.uint64)
            total += np.sum(part * z, dtype=np.uint64)
    return f"{int(total):016x}"


def child(kind: str, n: int, work: Path, files: int) -> None:
    lib = gk.Library()
    args = (str(work / "c_"), str(work / "v.txt"), files, ITEMS_PER_FILE, ROWS, COLUMNS, COLUMNS)
    graph = str(work / f"g_{kind}_{n}.txt")
    cluster = client = None
    if kind == "dask":
        from dask.distributed import Client, LocalCluster

        cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                               protocol="tcp", dashboard_address=None, memory_limit=None)
        client = Client(cluster)
    start = time.perf_counter()
    if kind == "single":
        lib.graph_builder(*args, graph)
    elif kind == "pool":
        gk.graph_builder_parallel(*args, graph, jobs=n, library=lib)
    else:
        gk.graph_builder_parallel(*args, graph, client=client, library=lib)
    seconds = time.perf_counter() - start
    if client is not None:
        client.close()
        cluster.close()
    digest_start = time.perf_counter()
    digest = matrix_digest(lib)
    print(json.dumps({"seconds": seconds, "digest": digest, "digest_seconds": time.perf_counter() - digest_start,
                      "graph": graph}), flush=True)


# --- the parent: fresh processes, their memory ----------------------------------


def descendants(pid: int) -> list[int]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, ()))
    return found


def pss(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


class TreeMemory(threading.Thread):
    """The largest sum of proportional set sizes of a process and its
    descendants, sampled."""

    def __init__(self, pid: int):
        super().__init__(daemon=True)
        self.pid, self.peak, self.done = pid, 0, threading.Event()

    def run(self) -> None:
        while not self.done.wait(0.02):
            self.peak = max(self.peak, sum(pss(p) for p in descendants(self.pid)))


def fresh(kind: str, n: int, work: Path, files: int, driver: str | None = None) -> dict:
    if kind == "tool":
        graph = str(work / f"g_tool_{n}.txt")
        command = [driver, "graph", "--corpus-prefix", str(work / "c_"), "--file-count", str(files),
                   "--vocabulary", str(work / "v.txt"), "--graph", graph, "--last-file-items", str(ITEMS_PER_FILE),
                   "--row-limit", str(ROWS), "--column-limit", str(COLUMNS), "--vocabulary-count", str(COLUMNS),
                   "--jobs", str(n), "--quiet"]
    elif kind == "fork":
        graph = str(work / f"g_fork_{n}.txt")
        command = [driver, str(work / "c_"), str(work / "v.txt"), str(files), str(ITEMS_PER_FILE), str(ROWS),
                   str(COLUMNS), str(COLUMNS), graph, str(n)]
    else:
        command = [sys.executable, __file__, "--child", kind, str(n), str(work), str(files)]
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    memory = TreeMemory(process.pid)
    memory.start()
    out, _ = process.communicate()
    whole = time.perf_counter() - start
    memory.done.set()
    memory.join()
    if process.returncode != 0:
        sys.exit(f"parallel_bench: {kind} {n} failed with {process.returncode}")
    if kind == "tool":
        # The whole process is the job: no digest of its matrix.
        return {"seconds": whole, "digest": None, "digest_seconds": 0.0, "graph": graph, "whole": whole,
                "tree_peak": memory.peak}
    last = out.strip().splitlines()[-1]
    if kind == "fork":
        seconds, digest, digest_seconds = last.split()
        result = {"seconds": float(seconds), "digest": digest, "digest_seconds": float(digest_seconds), "graph": graph}
    else:
        result = json.loads(last)
    # The digest is the benchmark's, not the job's.
    result.update(whole=whole - result["digest_seconds"], tree_peak=memory.peak)
    return result


def median_of(results: list[dict]) -> dict:
    results = sorted(results, key=lambda r: r["seconds"])
    median = dict(results[len(results) // 2])
    median["digests"] = {r["digest"] for r in results}
    median["tree_peak"] = max(r["tree_peak"] for r in results)
    return median


def worker_bound(n: int) -> int:
    """The stated bound: n workers of worker_bytes each, and the caller's
    matrix and summed block (12 bytes a cell at most) with its interpreter."""
    return n * worker_bytes(ROWS, COLUMNS) + ROWS * COLUMNS * (4 + 12) + 100_000_000


def main() -> int:
    if len(sys.argv) == 6 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), Path(sys.argv[4]), int(sys.argv[5]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=24, help="corpus files of 10,000,000 items (default 24)")
    parser.add_argument("--workers", default="1,2,4,8,all", help="worker process counts")
    parser.add_argument("--dask", default="2,4", help="Dask worker counts ('' for none)")
    parser.add_argument("--fork", default="1,2,4,8,all", help="worker counts of the fork driver ('' for none)")
    parser.add_argument("--driver", help="the parallel_count program (default: beside a build's library, "
                        "build/release/bench/graph/parallel_count)")
    parser.add_argument("--tool-jobs", default="1,2,4,8,all", help="--jobs of the tool's graph command ('' for none)")
    parser.add_argument("--tool", help="the graph-korvish tool (default: build/release/tools/cli/graph-korvish)")
    parser.add_argument("--runs", type=int, default=3, help="fresh runs a measurement (the median's)")
    parser.add_argument("--sample", help="the Brown sample's folder")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    options = parser.parse_args()
    cores = usable_cores()
    workers = [cores if w == "all" else int(w) for w in options.workers.split(",") if w]
    dask_workers = [int(w) for w in options.dask.split(",") if w]
    fork_workers = [cores if w == "all" else int(w) for w in options.fork.split(",") if w]
    tool_jobs = [cores if w == "all" else int(w) for w in options.tool_jobs.split(",") if w]
    tool = options.tool or str(Path(__file__).resolve().parents[2] / "build/release/tools/cli/graph-korvish")
    if tool_jobs and not os.access(tool, os.X_OK):
        sys.exit(f"parallel_bench: no graph-korvish at {tool}: build it or pass --tool")
    driver = options.driver or str(Path(__file__).resolve().parents[2] / "build/release/bench/graph/parallel_count")
    if fork_workers and not os.access(driver, os.X_OK):
        sys.exit(f"parallel_bench: no parallel_count at {driver}: build with -DGRAPH_KORVISH_BENCH=ON or pass --driver")

    lib = gk.Library()
    work = Path(tempfile.mkdtemp(prefix="gk-parallel-bench-"))
    try:
        write_corpus(lib, sample_dir(options.sample), work, options.files)
        vocab = lib.vocabulary(work / "c_", 1, COLUMNS, work / "v.txt")
        if len(vocab) < COLUMNS:
            sys.exit(f"parallel_bench: the corpus has only {len(vocab)} distinct tokens")
        os.sync()
        print(f"vocabulary: {COLUMNS:,} words; matrix {ROWS:,} x {COLUMNS:,} "
              f"({ROWS * COLUMNS * 4 / 1e6:.0f} MB); {cores} usable cores; median of {options.runs} fresh runs",
              flush=True)
        load_before = os.getloadavg()
        # Rounds of every measurement in turn, so that a change in the
        # machine's load over the run reaches each of them alike.
        measured = [("single", 1)] + [(kind, n) for kind, counts in
                                      (("pool", workers), ("fork", fork_workers), ("tool", tool_jobs),
                                       ("dask", dask_workers)) for n in counts]
        results: dict[tuple[str, int], list[dict]] = {m: [] for m in measured}
        for _ in range(options.runs):
            for kind, n in measured:
                results[(kind, n)].append(fresh(kind, n, work, options.files, tool if kind == "tool" else driver))
        base = median_of(results[("single", 1)])
        reference = Path(base["graph"]).read_bytes()
        rows = [("graph_builder, 1 process", 1, base, None)]
        failed = False
        names = {"pool": "Python processes", "fork": "forked processes (C)", "tool": "graph-korvish graph --jobs",
                 "dask": "Dask LocalCluster"}
        for kind, n in measured[1:]:
            r = median_of(results[(kind, n)])
            same_matrix = kind == "tool" or r["digests"] == base["digests"]
            exact = Path(r["graph"]).read_bytes() == reference and same_matrix
            failed |= not exact
            rows.append((f"{names[kind]}, {n} worker{'s' * (n > 1)}", n, r, exact))
        load_after = os.getloadavg()
        print()
        print("load average (1, 5, 15 min) of the machine before: %.1f %.1f %.1f, after: %.1f %.1f %.1f"
              % (*load_before, *load_after))
        print(f"| path | workers | job s | whole process s | speed-up (job) | speed-up (whole) | target "
              f"| peak MB, all processes | bound MB | graph file and matrix |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for what, n, r, exact in rows:
            speed, whole = base["seconds"] / r["seconds"], base["whole"] / r["whole"]
            target = "" if exact is None or n > 8 else f"{TARGET * n:.1f}x"
            # The tool is timed as a whole process only: its speed-up is the whole one.
            if target and ("processes" in what or "--jobs" in what) and (whole if "--jobs" in what else speed) < TARGET * n:
                failed = True
                target += " (missed)"
            same = "baseline" if exact is None else "DIFFER" if not exact else \
                "graph file identical" if "--jobs" in what else "identical"
            bound = f"{worker_bound(n) / 1e6:.0f}" if exact is not None else ""
            print(f"| {what} | {n} | {r['seconds']:.2f} | {r['whole']:.2f} | {speed:.2f}x | {whole:.2f}x | {target} "
                  f"| {r['tree_peak'] / 1e6:.0f} | {bound} | {same} |")
        return 1 if failed else 0
    finally:
        if options.keep:
            print(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
