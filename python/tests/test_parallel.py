"""The graph job's counting spread over worker processes and over a Dask
cluster: the graph file must be the single process's, byte for byte, and a
worker that fails must fail the whole call with its reason, writing no graph
file and adding nothing to the matrix. The faults are real: a missing file,
a corpus file locked as a writer locks it, a worker process killed while it
reads."""

import fcntl
import multiprocessing
import os
import random
import re
import resource
import signal
import tempfile
import threading
import time
from pathlib import Path
from typing import Any, Optional

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("scipy")

import graph_korvish as gk  # noqa: E402

WORDS = [f"w{i}" for i in range(40)]
FILES = 5  # 3 + 2 files in two shares, 2 + 2 + 1 in three
ITEMS = 1500  # a file's items: more than the last file's limit
LAST_FILE_ITEMS = 700
ROWS = COLUMNS = len(WORDS) + 1


@pytest.fixture
def corpus(tmp_path: Path) -> Any:
    """A vocabulary and FILES corpus files of words, other tokens and markers."""
    (tmp_path / "v.txt").write_text("".join(w + "," for w in WORDS))
    rng = random.Random(26)
    for m in range(FILES):
        items = [f"<doc_id={m + 1}>"]
        for i in range(1, ITEMS):
            r = rng.randrange(60)
            items.append(WORDS[r % len(WORDS)] if r < 45 else f"z{r}" if r < 55 else f"[block_id={i}]")
        (tmp_path / f"c{m}.txt").write_text("".join(item + "," for item in items))
    return tmp_path


def job(corpus: Any, graph_name: Any) -> Any:
    """graph_builder's arguments for the corpus, the graph file named."""
    return (corpus / "c", corpus / "v.txt", FILES, LAST_FILE_ITEMS, ROWS, COLUMNS, len(WORDS), corpus / graph_name)


@pytest.fixture
def matrix(lib: gk.Library) -> Any:
    """The block of the matrix the jobs count in, cleared before and after."""
    lib.clear_graph(ROWS, COLUMNS)
    yield gk.graph_matrix(ROWS, COLUMNS)
    lib.clear_graph(ROWS, COLUMNS)


@pytest.fixture
def single(lib: gk.Library, corpus: Any, matrix: Any) -> Any:
    """The single process's graph file and matrix; the matrix cleared again."""
    lib.graph_builder(*job(corpus, "single.txt"))
    text, counts = (corpus / "single.txt").read_bytes(), matrix.copy()
    assert b",<START>,w" in text, "some neighbours are listed"
    lib.clear_graph(ROWS, COLUMNS)
    return text, counts


def child_processes(parent: Optional[int] = None) -> Any:
    """The live processes whose parent is this one (or parent)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == (parent or os.getpid()) and fields[0] != "Z":
                found.append(int(entry))
    return found


def command_line(pid: int) -> bytes:
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


def test_shares_of_the_files() -> None:
    cases = [
        ((5, 2), [(0, 3), (3, 5)]),
        ((5, 3), [(0, 2), (2, 4), (4, 5)]),
        ((5, 1), [(0, 5)]),
        ((2, 4), [(0, 1), (1, 2)]),
        ((0, 3), []),
        ((-2, 3), []),
    ]
    for (files, shares), expected in cases:
        assert gk.file_shares(files, shares) == expected, (files, shares)
    with pytest.raises(ValueError, match="below 1"):
        gk.file_shares(5, 0)
    assert gk.default_jobs(1) == 1
    assert 1 <= gk.default_jobs(10_000) <= len(os.sched_getaffinity(0))


def test_the_pieces_of_a_job(corpus: Any) -> None:
    """The library's plan: the last files (one a worker) in parts, a FIFO
    whole; a refused prefix raises."""
    parts = [(3, p, 4) for p in range(4)] + [(4, p, 4) for p in range(4)]
    assert gk.job_pieces(corpus / "c", FILES, 2) == [(0, 0, 1), (1, 0, 1), (2, 0, 1), *parts]
    os.unlink(corpus / "c4.txt")
    os.mkfifo(corpus / "c4.txt")
    assert gk.job_pieces(corpus / "c", FILES, 2)[-2:] == [(3, 3, 4), (4, 0, 1)]
    assert gk.job_pieces(corpus / "c", 0, 8) == []
    with pytest.raises(ValueError, match="NUL"):
        gk.job_pieces("c\0", FILES, 2)


class SpawnCounted(multiprocessing.context.SpawnContext):
    """The spawn context, counting the processes started with it."""

    def __init__(self) -> None:
        self.started = 0

    # A method where the context has a class: the pool calls either alike.
    def Process(self, *args: Any, **kwargs: Any) -> Any:  # type: ignore[override]  # noqa: N802
        self.started += 1
        return multiprocessing.context.SpawnProcess(*args, **kwargs)


@pytest.mark.parametrize("jobs, spawn", [(1, False), (2, False), (3, False), (None, False), (3, True)])
def test_worker_processes_write_the_single_process_graph_file(lib: gk.Library, corpus: Any, matrix: Any, single: Any, jobs: Any, spawn: Any) -> None:
    """The default start and a context given: workers spawned load the
    package and numpy themselves."""
    text, counts = single
    context = SpawnCounted() if spawn else None
    gk.graph_builder_parallel(*job(corpus, "parallel.txt"), jobs=jobs, mp_context=context)
    assert (corpus / "parallel.txt").read_bytes() == text
    assert np.array_equal(matrix, counts)
    if context is not None:
        assert context.started == jobs


class FileSizeLimited(multiprocessing.context.SpawnContext):
    """Spawned workers that may write no file beyond `limit` bytes, and take
    seven cells at a time out of the share block: their block files meet a
    full disk at once (1) or after two parts of seven cells (200)."""

    def __init__(self, limit: int) -> None:
        self.limit = limit

    def Process(self, *args: Any, **kwargs: Any) -> Any:  # type: ignore[override]  # noqa: N802
        process = FileSizeLimitedProcess(*args, **kwargs)
        process.limit = self.limit
        return process


class FileSizeLimitedProcess(multiprocessing.context.SpawnProcess):
    limit = 0

    def run(self) -> None:
        # Python ignores SIGXFSZ: a write past the limit fails with EFBIG.
        resource.setrlimit(resource.RLIMIT_FSIZE, (self.limit, resource.RLIM_INFINITY))
        gk._parallel._TAKE_CELLS = 7
        super().run()


@pytest.mark.parametrize("limit", [None, 1, 200])
def test_the_blocks_come_through_a_private_folder_that_is_removed(corpus: Any, matrix: Any, single: Any, limit: Optional[int], monkeypatch: pytest.MonkeyPatch) -> None:
    """The workers' blocks come as files of a private folder (mode 0700),
    which the call removes; a worker that cannot write its file (at once, or
    after some parts) hands the block through the pool instead, the parts it
    wrote read back. A failed call removes the folder too."""
    made = []
    real_mkdtemp = tempfile.mkdtemp

    def mkdtemp(*args: Any, **kwargs: Any) -> str:
        folder: str = real_mkdtemp(*args, **kwargs)
        if os.path.basename(folder).startswith("graph_korvish-blocks-"):  # not multiprocessing's own
            made.append(folder)
            assert os.stat(folder).st_mode & 0o777 == 0o700
        return folder

    monkeypatch.setattr(tempfile, "mkdtemp", mkdtemp)
    context = FileSizeLimited(limit) if limit else None
    text, counts = single
    gk.graph_builder_parallel(*job(corpus, "parallel.txt"), jobs=2, mp_context=context)
    assert (corpus / "parallel.txt").read_bytes() == text
    assert np.array_equal(matrix, counts)
    (corpus / "c3.txt").unlink()
    with pytest.raises(gk.CountError):
        gk.graph_builder_parallel(*job(corpus, "failed.txt"), jobs=2, mp_context=context)
    assert len(made) == 2 and not any(os.path.exists(d) for d in made)


def test_the_workers_fork_server_has_no_thread(corpus: Any, matrix: Any) -> None:
    """The workers are forks of a fork server, which must hold one thread
    only: a fork copies none of the others, and a lock one of them held
    would stay locked in the worker."""
    gk.graph_builder_parallel(*job(corpus, "parallel.txt"), jobs=2)
    servers = [pid for pid in child_processes() if b"multiprocessing.forkserver" in command_line(pid)]
    assert len(servers) == 1
    assert os.listdir(f"/proc/{servers[0]}/task") == [str(servers[0])]


def test_counts_are_added_to_what_the_matrix_holds_and_stop_at_the_largest(lib: gk.Library, corpus: Any, matrix: Any) -> None:
    """Cells the host left: one below the largest count, which the files'
    counts take past it, and a small one."""
    w0, w1, w2 = 0, 1, 2
    planted = {(w0, w1): 2**31 - 2, (w1, w0): 7, (w2, w0): 2**31 - 1}

    def plant() -> None:
        lib.clear_graph(ROWS, COLUMNS)
        for cell, value in planted.items():
            matrix[cell] = value

    plant()
    lib.graph_builder(*job(corpus, "single.txt"))
    counts = matrix.copy()
    assert counts[w0, w1] == counts[w2, w0] == 2**31 - 1
    assert counts[w1, w0] > 7
    plant()
    gk.graph_builder_parallel(*job(corpus, "parallel.txt"), jobs=2)
    assert (corpus / "parallel.txt").read_bytes() == (corpus / "single.txt").read_bytes()
    assert np.array_equal(matrix, counts)


@pytest.mark.parametrize("take_cells", [None, 7, 1])
def test_a_share_and_its_block(lib: gk.Library, corpus: Any, matrix: Any, single: Any, take_cells: Any, monkeypatch: pytest.MonkeyPatch) -> None:
    """count_share alone: the share's counts as scipy.sparse; the matrix
    keeps what the host left in it, which does not count. The cells are
    taken from the library in one call, seven at a time, and one at a
    time."""
    if take_cells:
        monkeypatch.setattr(gk._parallel, "_TAKE_CELLS", take_cells)
    matrix[3, 4] = 99
    blocks = [
        gk.count_share(corpus / "c", corpus / "v.txt", FILES, LAST_FILE_ITEMS, first, end, ROWS, COLUMNS, len(WORDS))
        for first, end in gk.file_shares(FILES, 3)
    ]
    assert matrix[3, 4] == 99 and np.count_nonzero(matrix) == 1
    matrix[3, 4] = 0
    assert all(b.shape == (ROWS, COLUMNS) and b.format == "csr" for b in blocks)
    assert np.array_equal(sum(b.toarray() for b in blocks), single[1])
    gk.add_counts(blocks[0])
    assert np.array_equal(matrix, blocks[0].toarray())
    with pytest.raises(gk.GraphKorvishError, match="negative count"):
        gk.add_counts(-blocks[1])
    assert np.array_equal(matrix, blocks[0].toarray()), "a refused block adds nothing"


def expect_failure(corpus: Any, matrix: Any, reason: Any, planted: bool = True, **where: Any) -> Any:
    """The call fails with reason (a regular expression), writes no graph
    file and leaves the matrix as it was: with a count the host left in it
    (planted), or all zeros, when the workers' blocks go into it as they
    come."""
    if planted:
        matrix[0, 1] = 5
    before = matrix.copy()
    with pytest.raises(gk.CountError, match=reason) as failure:
        gk.graph_builder_parallel(*job(corpus, "parallel.txt"), **where)
    assert not (corpus / "parallel.txt").exists()
    assert sorted(p.name for p in corpus.iterdir() if not p.name.startswith("c")) == ["v.txt"], "nothing left"
    assert np.array_equal(matrix, before)
    return failure.value


@pytest.mark.parametrize("jobs", [2, 3])
def test_a_missing_file_fails_the_whole_call(corpus: Any, matrix: Any, jobs: Any) -> None:
    (corpus / "c3.txt").unlink()
    e = expect_failure(corpus, matrix, "No such file or directory", jobs=jobs)
    assert f"{corpus / 'c3.txt'}: No such file or directory" in str(e)
    assert e.share == (3, 4)
    # File 3 is among the last files, which are counted in parts, but only
    # a regular file is cut.
    assert str(e).startswith("graph_korvish_count_corpus_files failed with result -1: file 3: ")


def test_a_corpus_file_a_writer_holds_fails_the_whole_call(corpus: Any, matrix: Any) -> None:
    with open(corpus / "c1.txt", "a") as writer:
        fcntl.flock(writer, fcntl.LOCK_EX)  # as an extraction job holds the file it writes
        e = expect_failure(corpus, matrix, "another job is writing this file", jobs=3)
    assert f"file 1: {corpus / 'c1.txt'}: another job is writing this file" in str(e)


class BlockedReader:
    """A corpus file that is a FIFO: a worker that reads it waits for data
    that never comes. Opening it for writing returns once a worker opened it;
    then it is the one holding it open."""

    def __init__(self, path: Any) -> None:
        self.path = path
        os.mkfifo(path)
        self.fd: Optional[int] = None
        self.opened = threading.Event()
        self.thread = threading.Thread(target=self._open, daemon=True)
        self.thread.start()

    def _open(self) -> None:
        self.fd = os.open(self.path, os.O_WRONLY)
        self.opened.set()

    def reader(self, candidates: Any, timeout: Any = 30) -> Any:
        """The process among candidates that holds the FIFO open."""
        assert self.opened.wait(timeout), "no worker opened the FIFO"
        fifo = os.stat(self.path)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for pid in candidates():
                try:
                    for fd in os.listdir(f"/proc/{pid}/fd"):
                        st = os.stat(f"/proc/{pid}/fd/{fd}")
                        if (st.st_dev, st.st_ino) == (fifo.st_dev, fifo.st_ino):
                            return pid
                except OSError:
                    continue
            time.sleep(0.01)
        raise AssertionError("no process holds the FIFO")

    def close(self) -> None:
        self.thread.join(5)
        if self.fd is not None:
            os.close(self.fd)


def pool_workers() -> Any:
    """The worker processes of pools this process started: spawned ones, and
    the forks of this process's fork server (which itself lives on)."""
    found = []
    for pid in child_processes():
        line = command_line(pid)
        if b"spawn_main" in line:
            found.append(pid)
        elif b"multiprocessing.forkserver" in line:
            found.extend(child_processes(pid))
    return found


def test_a_killed_worker_process_fails_the_whole_call(corpus: Any, matrix: Any) -> None:
    os.replace(corpus / "c2.txt", corpus / "c2.regular")
    fifo = BlockedReader(corpus / "c2.txt")
    killed = {}

    def kill_the_reader() -> None:
        pid = fifo.reader(pool_workers)
        # The worker imports numpy while it counts; no thread of BLAS's
        # comes with it (they slow the count down).
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and "numpy" not in Path(f"/proc/{pid}/maps").read_text():
            time.sleep(0.01)
        time.sleep(0.2)
        killed["threads"] = len(os.listdir(f"/proc/{pid}/task"))
        killed["pid"] = pid
        os.kill(pid, signal.SIGKILL)

    killer = threading.Thread(target=kill_the_reader, daemon=True)
    killer.start()
    try:
        e = expect_failure(corpus, matrix, "a worker process ended while counting", jobs=3)
    finally:
        killer.join(30)
        fifo.close()
    assert f"process {killed['pid']} killed by SIGKILL" in str(e)
    assert killed["threads"] <= 2, "the count's thread and numpy's import at most"
    # The FIFO's file (one piece: a FIFO is never cut), alone or ending a range.
    assert re.search(r"\bfiles? (\d+ to )?2\b", str(e).split("not counted: ")[1])
    assert e.share is None
    assert pool_workers() == [], "the other workers are stopped and reaped"


@pytest.mark.parametrize("planted", [False, True])
def test_a_failure_after_blocks_went_in_takes_them_out(corpus: Any, matrix: Any, planted: bool) -> None:
    """The worker that takes the first file waits on a FIFO (it holds no
    other piece) until the other workers' blocks are in, and is killed
    there. With a matrix that holds no
    count the blocks go into it as they come (seen there before the kill);
    with a count the host left, they are summed aside. Either way nothing
    stays."""
    others = gk.count_share(corpus / "c", corpus / "v.txt", FILES, LAST_FILE_ITEMS, 1, FILES, ROWS, COLUMNS, len(WORDS))
    os.replace(corpus / "c0.txt", corpus / "c0.regular")
    fifo = BlockedReader(corpus / "c0.txt")
    seen = {}

    def kill_once_the_others_are_in() -> None:
        reader = fifo.reader(pool_workers)
        if planted:
            time.sleep(1)  # the others' pieces are counted in milliseconds
        else:
            deadline = time.monotonic() + 30
            while not np.array_equal(matrix, others.toarray()) and time.monotonic() < deadline:
                time.sleep(0.005)
        seen["others"] = np.array_equal(matrix, others.toarray())
        os.kill(reader, signal.SIGKILL)

    killer = threading.Thread(target=kill_once_the_others_are_in, daemon=True)
    killer.start()
    try:
        e = expect_failure(corpus, matrix, "a worker process ended while counting", planted=planted, jobs=3)
    finally:
        killer.join(30)
        fifo.close()
    if not planted:
        assert seen["others"], "the other workers' blocks were not in the matrix before the kill"
        assert str(e).endswith("not counted: file 0")


def test_a_failure_stops_the_shares_still_counting(corpus: Any, matrix: Any) -> None:
    """One share fails at once while another waits on a FIFO that no writer
    opens: the call fails without waiting for it, and no worker is left."""
    (corpus / "c0.txt").unlink()
    os.replace(corpus / "c4.txt", corpus / "c4.regular")
    os.mkfifo(corpus / "c4.txt")
    outcome = {}

    def run() -> Any:
        try:
            gk.graph_builder_parallel(*job(corpus, "parallel.txt"), jobs=2)
        except gk.CountError as e:
            outcome["error"] = e

    caller = threading.Thread(target=run, daemon=True)
    caller.start()
    caller.join(30)
    hung = caller.is_alive()
    if hung:  # let the waiting worker go on with a regular file, so that the test ends
        writer = os.open(corpus / "c4.txt", os.O_WRONLY)
        os.replace(corpus / "c4.regular", corpus / "c4.txt")
        os.close(writer)
        caller.join(30)
    assert not hung, "the call waited for the share still counting"
    assert "c0.txt: No such file or directory" in str(outcome["error"])
    assert pool_workers() == []
    assert not (corpus / "parallel.txt").exists()


# --- on a Dask cluster ----------------------------------------------------------


@pytest.fixture(scope="module")
def client() -> Any:
    """A real LocalCluster of two worker processes (one thread each), over TCP
    on 127.0.0.1."""
    distributed = pytest.importorskip("distributed")
    import logging

    with distributed.LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        protocol="tcp",
        dashboard_address=None,
        silence_logs=logging.CRITICAL,
    ) as cluster, distributed.Client(cluster) as client:
        yield client


def worker_pids(client: Any) -> Any:
    return list(client.run(os.getpid).values())


@pytest.mark.parametrize("files_per_task", [1, 2])
def test_dask_tasks_write_the_single_process_graph_file(client: Any, corpus: Any, matrix: Any, single: Any, files_per_task: Any) -> None:
    assert client.scheduler.address.startswith("tcp://127.0.0.1:")
    pids = worker_pids(client)
    assert len(set(pids)) == 2 and os.getpid() not in pids
    text, counts = single
    gk.graph_builder_parallel(*job(corpus, "parallel.txt"), client=client, files_per_task=files_per_task)
    assert (corpus / "parallel.txt").read_bytes() == text
    assert np.array_equal(matrix, counts)
    # The workers counted: each loaded the library for it.
    loaded = client.run(lambda: __import__("graph_korvish")._parallel._worker_library is not None)
    assert any(loaded.values())


def test_a_missing_file_fails_the_dask_call(client: Any, corpus: Any, matrix: Any) -> None:
    (corpus / "c4.txt").unlink()
    e = expect_failure(corpus, matrix, "No such file or directory", client=client)
    assert f"file 4: {corpus / 'c4.txt'}: No such file or directory" in str(e)
    assert e.share == (4, 5)


def test_a_dask_worker_killed_mid_task_is_replaced_and_the_counts_stay_exact(client: Any, corpus: Any, matrix: Any, single: Any) -> None:
    """The worker reading file 2 waits on a FIFO; it is killed there, and
    the task runs again on a worker that finds the file regular."""
    os.replace(corpus / "c2.txt", corpus / "c2.regular")
    fifo = BlockedReader(corpus / "c2.txt")
    killed = {}

    def kill_the_reader() -> None:
        killed["pid"] = fifo.reader(lambda: worker_pids(client))
        os.replace(corpus / "c2.regular", corpus / "c2.txt")
        os.kill(killed["pid"], signal.SIGKILL)

    killer = threading.Thread(target=kill_the_reader, daemon=True)
    killer.start()
    try:
        gk.graph_builder_parallel(*job(corpus, "parallel.txt"), client=client)
    finally:
        killer.join(30)
        fifo.close()
    assert "pid" in killed, "no worker was killed"
    assert killed["pid"] not in worker_pids(client)
    assert (corpus / "parallel.txt").read_bytes() == single[0]
    assert np.array_equal(matrix, single[1])
