"""The high-level layer under faults: a server that accepts and never
answers, a real SIGINT while a job waits, the driver's own lines, and the
notebook example run from start to end twice without a warning."""

from __future__ import annotations

import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any, Optional

import pytest

import graph_korvish as gk
from graph_korvish._connection import with_timeouts

from conftest import brown_dir, job_output

pymongo = pytest.importorskip("pymongo")
EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "texts_to_neighbours.py"


@pytest.fixture
def stalled_uri() -> Iterator[str]:
    """The URI of a listener on 127.0.0.1 that accepts every connection and
    never answers."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    accepted: list[socket.socket] = []
    stop = threading.Event()

    def accept() -> None:
        listener.settimeout(0.1)
        while not stop.is_set():
            try:
                accepted.append(listener.accept()[0])
            except OSError:
                continue

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    yield f"mongodb://127.0.0.1:{listener.getsockname()[1]}/"
    stop.set()
    thread.join()
    for s in accepted:
        s.close()
    listener.close()


TIMEOUT_CASES = [
    # (uri, timeout, the three timeouts in seconds as the driver reads them)
    ("mongodb://h:1", 2, (2.0, 2.0, 2.0)),
    ("mongodb://u:p%2Fq@h:1/db", 0.25, (0.25, 0.25, 0.25)),
    ("mongodb://h/?connectTimeoutMS=5", 2, (2.0, 0.005, 2.0)),
    ("mongodb://h/?CONNECTTIMEOUTMS=5&socketTimeoutMS=7&", 2, (2.0, 0.005, 0.007)),
    ("mongodb://h,g/?replicaSet=r", 1, (1.0, 1.0, 1.0)),
    ("mongodb://h/", None, (30.0, 20.0, None)),
    ("mongodb://h/", 0, (30.0, 20.0, None)),
]


@pytest.mark.parametrize("uri, timeout, seconds", TIMEOUT_CASES)
def test_the_timeout_is_set_where_the_uri_sets_none(uri: str, timeout: Optional[float], seconds: tuple[Any, ...]) -> None:
    parsed = pymongo.uri_parser.parse_uri(with_timeouts(uri, timeout))
    options = parsed["options"]
    # pymongo's own defaults where nothing is set: 30 s, 20 s, none.
    got = (options.get("serverSelectionTimeoutMS", 30.0), options.get("connectTimeoutMS", 20.0),
           options.get("socketTimeoutMS"))
    assert got == seconds
    if uri.startswith("mongodb://u:"):
        assert parsed["password"] == "p/q" and parsed["database"] == "db"
    for bad in (-1, math.nan, math.inf, True):
        with pytest.raises(ValueError):
            with_timeouts(uri, bad)


def test_a_stalled_server_costs_the_timeout_and_no_corpus_file(stalled_uri: str, tmp_path: Path) -> None:
    # Without a timeout the driver waits 10 s to connect (five minutes a
    # batch once connected).
    start = time.monotonic()
    with pytest.raises(gk.GraphKorvishError, match="No suitable servers found"):
        gk.extract(stalled_uri, "db", "blocks", tmp_path, timeout=1)
    assert time.monotonic() - start < 5
    assert list(tmp_path.iterdir()) == []

    start = time.monotonic()
    with pytest.raises(gk.LoadError) as failed:
        gk.load_texts(stalled_uri, "db", "blocks", ["jury"], timeout=1)
    assert time.monotonic() - start < 5
    assert failed.value.loaded == gk.LoadResult(0, 0, None, None, 0)

    # The URI's own timeouts win over the argument.
    start = time.monotonic()
    with pytest.raises(gk.GraphKorvishError):
        gk.extract(stalled_uri + "?connectTimeoutMS=500&serverSelectionTimeoutMS=500", "db", "blocks", tmp_path,
                   timeout=30)
    assert time.monotonic() - start < 5


INTERRUPTED = {
    # extract waits for a server that never answers (bounded at 30 s); the
    # vocabulary step waits on a corpus FIFO whose writer writes no more (a
    # read the library takes up again after a signal).
    "extract": "gk.extract(sys.argv[1], 'db', 'blocks', sys.argv[2], timeout=30)",
    "cooccurrence": "gk.cooccurrence(sys.argv[2] + '/c_')",
}


@pytest.mark.parametrize("job", INTERRUPTED)
def test_ctrl_c_reaches_the_caller_while_a_job_waits(stalled_uri: str, tmp_path: Path, job: str) -> None:
    os.mkfifo(tmp_path / "c_0.txt")
    writer = os.open(tmp_path / "c_0.txt", os.O_RDWR)  # a writer, which never closes
    os.write(writer, b"jury,said,")
    script = (
        "import sys, time, graph_korvish as gk\n"
        "gk.default_library()\n"
        "print('ready', flush=True)\n"
        "start = time.monotonic()\n"
        "try:\n"
        f"    {INTERRUPTED[job]}\n"
        "except KeyboardInterrupt:\n"
        "    print(f'interrupted after {time.monotonic() - start:.1f} s', flush=True)\n"
        "    sys.exit(130)\n"
    )
    child = subprocess.Popen([sys.executable, "-c", script, stalled_uri, str(tmp_path)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout is not None and child.stdout.readline() == "ready\n"
        time.sleep(1)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=10)
    finally:
        child.kill()
        child.wait()
        os.close(writer)
    assert child.returncode == 130, err
    seconds = float(out.split()[2])
    assert 1 <= seconds < 3, out
    # Nothing was written in the corpus folder but the FIFO.
    assert [p.name for p in tmp_path.iterdir()] == ["c_0.txt"]


def test_a_job_prints_no_driver_warning_against_the_test_server(server_uri: str, tmp_path: Path, capfd: Any) -> None:
    # The test server has no endSessions command; the driver would warn at
    # every disconnect.
    gk.load_texts(server_uri, "gk_pytest_api", "sessions", ["The jury said"], replace=True)
    job_output(capfd)
    gk.extract(server_uri, "gk_pytest_api", "sessions", tmp_path)
    assert job_output(capfd) == ("", "")
    pymongo.MongoClient(server_uri).drop_database("gk_pytest_api")


def test_the_notebook_example_runs_twice_without_a_warning(server_uri: str, tmp_path: Path) -> None:
    texts = tmp_path / "texts"
    texts.mkdir()
    brown = brown_dir()
    for name in (brown / "files.txt").read_text().split()[:40]:
        shutil.copy(brown / f"{name}.txt", texts)
    # Each cell run twice in one process, as a notebook re-runs them.
    script = (
        "import runpy, sys\n"
        "main = runpy.run_path(sys.argv[1])['main']\n"
        "from pathlib import Path\n"
        "for _ in range(2):\n"
        "    main(sys.argv[2], Path(sys.argv[3]), Path(sys.argv[4]))\n"
        "    print('--', flush=True)\n"
    )
    # The driver's statistics file in /dev/shm is named by pid: a file that a
    # killed process of the same pid left behind makes it warn about the
    # machine, not the data, so the run keeps its statistics in memory.
    env = dict(os.environ, MONGOC_DISABLE_SHM="1")
    run = subprocess.run([sys.executable, "-W", "error", "-c", script, str(EXAMPLE), server_uri, str(texts),
                          str(tmp_path / "out")], capture_output=True, text=True, timeout=120, env=env)
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
    first, second, rest = run.stdout.split("--\n")
    assert first == second and rest == ""
    neighbours = next(line for line in first.splitlines() if line.startswith("neighbours of 'jury': "))
    assert neighbours.count("(") >= 1, first
    assert "40 texts loaded as 40 documents (doc_ID 1 to 40)" in first
    pymongo.MongoClient(server_uri).drop_database("notebook")
