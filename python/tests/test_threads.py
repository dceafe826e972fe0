"""Threads take turns: every call into the library holds the package's one
lock, so two graph jobs never add into the shared matrix at once."""

import random
import threading
from pathlib import Path
from typing import Any

import graph_korvish
from conftest import job_output

WORDS = [f"w{i}" for i in range(40)]


def block(lib: graph_korvish.Library, n: Any) -> Any:
    return [[lib.graph[r, k] for k in range(n)] for r in range(n)]


def test_two_threads_running_graph_builder_lose_no_counts(lib: graph_korvish.Library, tmp_path: Path, capfd: Any) -> None:
    # Long enough that two jobs started together overlap when nothing keeps
    # them apart: then both add into the same cells and counts are lost.
    rng = random.Random(7)
    (tmp_path / "c_0.txt").write_text(",".join(rng.choice(WORDS) for _ in range(1_500_000)) + ",")
    (tmp_path / "v.txt").write_text("".join(f"{w}," for w in WORDS))
    n = len(WORDS)

    def job(graph_file: Any) -> Any:
        lib.graph_builder(tmp_path / "c_", tmp_path / "v.txt", 1, 10_000_000, n + 1, n, n, graph_file)

    lib.clear_graph(n + 1, n)
    job(tmp_path / "g.txt")
    once = block(lib, n)
    assert sum(map(sum, once)) > 8_000_000

    lib.clear_graph(n + 1, n)
    start = threading.Barrier(2)
    failures = []

    def run(i: Any) -> Any:
        start.wait()
        try:
            job(tmp_path / f"g{i}.txt")
        except Exception as e:  # noqa: BLE001 (reported below)
            failures.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert block(lib, n) == [[2 * c for c in row] for row in once]
    # One job ran after the other: the first wrote what a job alone writes,
    # the second the sums of both.
    files = {(tmp_path / f"g{i}.txt").read_text() for i in range(2)}
    assert len(files) == 2 and (tmp_path / "g.txt").read_text() in files
    lib.clear_graph(n + 1, n)
    job_output(capfd)


def test_a_failure_is_raised_in_the_thread_whose_job_failed(lib: graph_korvish.Library, tmp_path: Path, capfd: Any) -> None:
    # The library keeps the last error per thread; the lock holds from the
    # call to the reading of its message, so no thread reads another's.
    (tmp_path / "v.txt").write_text("x,y,")
    (tmp_path / "c_0.txt").write_text("x,y," * 1000)
    outcomes: dict[int, Any] = {}

    def good(i: int) -> None:
        for _ in range(50):
            lib.graph_builder(tmp_path / "c_", tmp_path / "v.txt", 1, 10_000_000, 3, 2, 2, tmp_path / f"g{i}.txt")
        outcomes[i] = "ok"

    def bad(i: Any) -> Any:
        messages = set()
        for _ in range(50):
            try:
                lib.graph_builder(tmp_path / "c_", tmp_path / "none.txt", 1, 10, 3, 2, 2, tmp_path / f"g{i}.txt")
            except graph_korvish.GraphKorvishError as e:
                messages.add(e.message)
        outcomes[i] = messages

    threads = [threading.Thread(target=f, args=(i,)) for i, f in enumerate((good, bad, good, bad))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    expected = {f"graph_builder: {tmp_path / 'none.txt'}: No such file or directory"}
    assert outcomes == {0: "ok", 1: expected, 2: "ok", 3: expected}
    lib.clear_graph(3, 2)
    job_output(capfd)
