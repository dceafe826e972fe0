import ctypes
import os
import subprocess
from pathlib import Path
from typing import Any

import pytest

import graph_korvish

LIBC = ctypes.CDLL(None)


@pytest.fixture(scope="session")
def lib() -> graph_korvish.Library:
    return graph_korvish.Library()


def job_output(capfd: Any) -> Any:
    """What the library printed: its stdio buffers are flushed first."""
    LIBC.fflush(None)
    return capfd.readouterr()


@pytest.fixture(scope="session")
def server_uri() -> str:
    """The URI of the test suite's server (ctest's gk_db fixture starts it)."""
    uri_file = os.environ.get("GRAPH_KORVISH_TEST_SERVER_URI_FILE")
    if not uri_file or not Path(uri_file).is_file():
        pytest.skip("no test server (run through ctest, which starts one)")
    return Path(uri_file).read_text().strip()


def tool(name: str) -> str:
    """A program of the build named by an environment variable of ctest."""
    path = os.environ.get(name)
    if not path:
        pytest.skip(f"{name} not set (run through ctest)")
    return path


def load_sample(uri: str, db: str, sample_dir: "str | os.PathLike[str]") -> None:
    subprocess.run(
        [tool("GRAPH_KORVISH_LOAD_SAMPLE"), uri, db, "blocks", str(sample_dir)], check=True, capture_output=True
    )


def brown_dir() -> Path:
    cache = Path(os.environ.get("GRAPH_KORVISH_CACHE") or Path.home() / ".cache" / "graph_korvish")
    brown = cache / "brown"
    if not (brown / ".complete").exists():
        pytest.skip("no Brown sample: run scripts/fetch-sample.sh")
    return brown


def graph_file_block(path: "str | os.PathLike[str]") -> tuple[Any, list[str]]:
    """The square block a graph file lists: each row word's first line, each
    neighbour's first listing; words without a line have empty rows."""
    import scipy.sparse as sparse

    table = graph_korvish.read_graph_file(path)
    words = list(table)
    index = {w: i for i, w in enumerate(words)}
    cells: dict[tuple[int, int], Any] = {}
    for w in table:
        for n, c in table[w]:
            if n not in index:
                index[n] = len(words)
                words.append(n)
            cells.setdefault((index[w], index[n]), c)
    rows, columns = zip(*cells) if cells else ((), ())
    block = sparse.csr_matrix((list(cells.values()), (rows, columns)), shape=(len(words), len(words)), dtype="int64")
    return block, words
