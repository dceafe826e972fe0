"""A graph job's counting spread over processes of this host or the workers
of a Dask cluster.

Each corpus file gets a window pass of its own, so the counts of a job are
the sum of its files' counts. A worker counts a share of the files, each with
the item limit it has in the whole job, in a matrix of its own
(graph_korvish_count_corpus_files) and hands back the counted block's cells
(CSR: numpy arrays from a worker process of this host, a scipy.sparse
matrix from a Dask task); the caller sums the blocks, adds the sum into this
process's matrix (graph_korvish_add_counts: cells stop at the largest count,
as the job's do) and writes the graph file with graph_builder and a file
count of 0. The graph file is byte for byte the one graph_builder writes in
one process.
"""

from __future__ import annotations

import ctypes
import multiprocessing
import os
import shutil
import signal
import sys
import tempfile
import threading
import time
from concurrent.futures import FIRST_COMPLETED, ProcessPoolExecutor, wait
from concurrent.futures.process import BrokenProcessPool
from typing import TYPE_CHECKING, Any, Iterable, Iterator, Optional, Union

from ._extras import require
from ._lib import FUNCTIONS, GRAPH_COLUMNS, GRAPH_ROWS, LOCK, GraphKorvishError
from ._library import Library

if TYPE_CHECKING:
    import scipy.sparse

PathText = Union[str, bytes, "os.PathLike[Any]"]

COUNT_FUNCTION = "graph_korvish_count_corpus_files"
SHARE_COUNT_FUNCTION = "graph_korvish_share_count_part"
PIECES_FUNCTION = "graph_korvish_job_pieces"
SHARE_TAKE_FUNCTION = "graph_korvish_share_take"
ADD_FUNCTION = "graph_korvish_add_counts"
PREPARE_FUNCTION = "graph_korvish_prepare_counts"


_meaning: list[Optional[str]] = []


def _count_failure_meaning() -> Optional[str]:
    """What the library says a failed count means (read once a process)."""
    if not _meaning:
        _meaning.append(Library().result_text(COUNT_FUNCTION, -1))
    return _meaning[0]


class CountError(GraphKorvishError):
    """Counting a share of the corpus files failed, in a worker or because a
    worker ended: the whole call fails and no graph file is written.

    Attributes (beside GraphKorvishError's):
        share: (first_file, end_file) of the share that failed, or None when
            a worker process ended and it cannot be said which.
    """

    def __init__(self, message: str, share: Optional[tuple[int, int]] = None):
        super().__init__(COUNT_FUNCTION, -1, message, _count_failure_meaning())
        self.share = share

    def __reduce__(self) -> tuple[Any, ...]:
        # Dask and the process pool hand exceptions back pickled, the pool on
        # a thread of its own while the caller holds LOCK: the copy takes the
        # meaning along rather than asking a library for it under LOCK.
        return (_rebuilt_count_error, (self.message, self.share, self.meaning))


def _rebuilt_count_error(message: str, share: Optional[tuple[int, int]], meaning: Optional[str]) -> CountError:
    e = CountError.__new__(CountError)
    GraphKorvishError.__init__(e, COUNT_FUNCTION, -1, message, meaning)
    e.share = share
    return e


def file_shares(file_count: int, shares: int) -> list[tuple[int, int]]:
    """Files 0 .. file_count - 1 cut into at most `shares` ranges
    (first_file, end_file) in file order, of sizes that differ by one at most;
    no empty range.

    Raises:
        ValueError: shares is below 1.
    """
    if shares < 1:
        raise ValueError(f"shares {shares} is below 1")
    files = max(file_count, 0)
    n = min(shares, files)
    ranges, first = [], 0
    for s in range(n):
        end = first + files // n + (1 if s < files % n else 0)
        ranges.append((first, end))
        first = end
    return ranges


def _block_shape(row_limit: int, column_limit: int) -> tuple[int, int]:
    """The cells a job with these limits can count in (the library cuts the
    limits to the matrix)."""
    return min(max(row_limit, 0), GRAPH_ROWS), min(max(column_limit, 0), GRAPH_COLUMNS)


def _path(value: PathText) -> bytes:
    data = os.fsencode(os.fspath(value))
    if b"\0" in data:
        raise ValueError("a path holds a NUL byte, which would cut it short")
    return data


def _int32(name: str, value: int) -> int:
    if not -(2**31) <= value < 2**31:
        raise OverflowError(f"{name} {value} does not fit a 32-bit signed integer")
    return value


def _call(library: Library, name: str, *args: Any) -> None:
    """Calls an addition under the lock; its failure raises GraphKorvishError."""
    declaration = FUNCTIONS[name]
    with LOCK:
        result = library.bind(name, declaration)(*args)
        message = library.last_error()
    if result != 0:
        raise GraphKorvishError(name, result, message, library.result_text(name, result))


_worker_library: Optional[Library] = None


def _library_of_this_process(path: Optional[str]) -> Library:
    global _worker_library
    with LOCK:
        if _worker_library is None or (path is not None and _worker_library.path != path):
            _worker_library = Library(path)
        return _worker_library


def count_share(
    corpus_prefix: PathText,
    vocabulary_path: PathText,
    file_count: int,
    last_file_items: int,
    first_file: int,
    end_file: int,
    row_limit: int,
    column_limit: int,
    vocabulary_count: int,
    *,
    library: Union[Library, str, None] = None,
) -> scipy.sparse.csr_matrix:
    """Counts corpus files first_file .. end_file - 1 of a graph job exactly as
    the whole job counts them, and returns the counted block.

    This is what each worker runs. It counts into the library's share block
    of the process it runs in, under the process-wide LOCK (tasks on threads
    of one process take turns), and leaves it empty; the process's matrix
    keeps what it holds.

    Args:
        corpus_prefix, vocabulary_path, file_count, last_file_items,
        row_limit, column_limit, vocabulary_count: the whole job's
            arguments, as graph_builder takes them.
        first_file, end_file: the share, a range within 0 .. file_count.
        library: the Library, or the path of the library file to load in
            this process (None: the package's default, once per process).

    Returns:
        A scipy.sparse.csr_matrix (int32) of rows 0 .. row_limit - 1 and
        columns 0 .. column_limit - 1 (cut to the matrix): the share's counts.

    Raises:
        CountError: the library refused the share or could not read one of
            its files; the message is the library's line.
        ImportError: numpy or scipy is missing (the `analysis` extra).
    """
    sparse = require("scipy.sparse", "count_share")
    arguments = dict(
        corpus_prefix=corpus_prefix,
        vocabulary_path=vocabulary_path,
        file_count=file_count,
        last_file_items=last_file_items,
        row_limit=row_limit,
        column_limit=column_limit,
        vocabulary_count=vocabulary_count,
    )
    _int32("first_file", first_file)
    _int32("end_file", end_file)
    if not 0 <= first_file <= end_file <= max(file_count, 0):
        raise CountError(
            f"files {first_file} to {end_file} (end excluded) are not a range of the job's "
            f"{max(file_count, 0)} corpus files",
            (first_file, end_file),
        )
    files = ((m, 0, 1) for m in range(first_file, end_file))
    data, indices, indptr, shape = _count_block(arguments, files, library=library, share=(first_file, end_file))
    return sparse.csr_matrix((data, indices, indptr), shape=shape)


def _count_block(
    arguments: dict[str, Any],
    pieces: Iterable[tuple[int, int, int]],
    *,
    library: Union[Library, str, None],
    share: Optional[tuple[int, int]] = None,
    numpy_aside: bool = False,
    block_path: Optional[str] = None,
) -> Any:
    """The counting of count_share and of the pool's workers, of the job's
    arguments (count_share's, by name): the pieces (file, part, parts) of
    the job, taken one at a time, counted into the library's share block (2
    bytes a cell: half the pages and cache lines of the matrix), whose cells
    are then taken out, leaving it empty; the process's matrix is not
    touched. Gives the block's cells as CSR arrays (data, indices, indptr)
    and its shape, numpy alone; or, given a block_path, a _BlockFile of them
    written there (the arrays when the file cannot be written). A failure's
    CountError names `share` (without a text of its own: the caller names
    it), or else the piece that failed, in its text too. With numpy_aside,
    numpy is imported on a thread while the files are counted."""
    lib = library if isinstance(library, Library) else _library_of_this_process(library)
    rows, columns = _block_shape(arguments["row_limit"], arguments["column_limit"])
    head = (
        _path(arguments["corpus_prefix"]),
        _path(arguments["vocabulary_path"]),
        *(_int32(name, arguments[name]) for name in ("file_count", "last_file_items")),
    )
    limits = tuple(_int32(name, arguments[name]) for name in ("row_limit", "column_limit", "vocabulary_count"))
    with LOCK:
        piece = (-1, 0, 1)
        try:
            if numpy_aside:
                # Only now: the import holds the interpreter's lock, which
                # the steps before the count need.
                _import_aside("numpy")
            for piece in pieces:
                _call(lib, SHARE_COUNT_FUNCTION, *head, *piece, *limits)
        except GraphKorvishError as e:
            _empty_share(lib)  # a read that failed half-way, or the earlier pieces' counts
            why = e.message.removeprefix(SHARE_COUNT_FUNCTION + ": ")
            if share is not None:
                raise CountError(why, share) from None
            raise CountError(f"{_piece_text(piece)}: {why}", (piece[0], piece[0] + 1)) from None
        np = require("numpy", "count_share")
        if block_path is not None:
            return _take_share_to_file(np, lib, (rows, columns), block_path)
        return (*_take_share(np, lib, rows), (rows, columns))


def _piece_text(piece: tuple[int, int, int]) -> str:
    file, part, parts = piece
    return f"file {file}" if parts == 1 else f"file {file} (part {part + 1} of {parts})"


def _pieces_text(pieces: list[tuple[int, int, int]]) -> str:
    """Pieces in plan order, as few words as they take: runs of whole files
    as ranges, the parts of a file together."""
    words: list[str] = []
    i = 0
    while i < len(pieces):
        file, _, parts = pieces[i]
        j = i + 1
        if parts == 1:
            while j < len(pieces) and pieces[j][2] == 1 and pieces[j][0] == pieces[j - 1][0] + 1:
                j += 1
            words.append(_share_text((file, pieces[j - 1][0] + 1)))
        else:
            while j < len(pieces) and pieces[j][0] == file:
                j += 1
            numbers = [str(p[1] + 1) for p in pieces[i:j]]
            words.append(
                f"file {file}"
                if len(numbers) == parts
                else f"file {file} (part{'s' if len(numbers) > 1 else ''} {', '.join(numbers)} of {parts})"
            )
        i = j
    return ", ".join(words)


def job_pieces(corpus_prefix: PathText, file_count: int, workers: int, library: Optional[Library] = None) -> list[tuple[int, int, int]]:
    """The pieces a graph job's counting is cut into for `workers` worker
    processes, in the order they take them, as (file, part, parts): the
    files whole, but for the last ones (one a worker, regular files only),
    each in 2 to 8 parts of its pass (graph_korvish_job_pieces)."""
    lib = library or _library_of_this_process(None)
    prefix = _path(corpus_prefix)
    files, workers = _int32("file_count", file_count), _int32("workers", workers)
    function = lib.bind(PIECES_FUNCTION, FUNCTIONS[PIECES_FUNCTION])
    # Asked how many, then filled: again if a file changed kind in between.
    # ctypes arrays, not numpy's: the caller's workers are not kept waiting
    # for numpy's import.
    n = 0
    arrays: list[Any] = [None, None, None]  # NULL while no piece is asked for
    while True:
        with LOCK:
            got = function(prefix, files, workers, *arrays, n)
            message = lib.last_error()
        if got < 0:
            raise GraphKorvishError(PIECES_FUNCTION, got, message, lib.result_text(PIECES_FUNCTION, got))
        if got == n:
            return list(zip(*(a[:n] for a in arrays))) if n else []
        n = got
        arrays = [(ctypes.c_int32 * n)() for _ in range(3)]


# Cells taken out of the share block a call at a time.
_TAKE_CELLS = 1 << 20


def _share_take(np: Any, lib: Library, cells: int) -> tuple[Any, Any, Any]:
    """One graph_korvish_share_take of up to `cells` cells: (rows, columns,
    counts), as long as what it moved."""
    rows = np.empty(cells, dtype=np.int32)
    columns = np.empty(cells, dtype=np.int32)
    counts = np.empty(cells, dtype=np.int64)
    take = lib.bind(SHARE_TAKE_FUNCTION, FUNCTIONS[SHARE_TAKE_FUNCTION])
    n = take(
        rows.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
        columns.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
        counts.ctypes.data_as(ctypes.POINTER(ctypes.c_int64)),
        cells,
    )
    if n < 0:
        raise GraphKorvishError(SHARE_TAKE_FUNCTION, n, lib.last_error(), lib.result_text(SHARE_TAKE_FUNCTION, n))
    return rows[:n], columns[:n], counts[:n]


class _Taken:
    """The cells taken out of the share block so far: each part's columns
    and counts (its rows only counted, for the index pointers: the block
    hands its cells out in row-major order)."""

    def __init__(self, np: Any, rows: int):
        self.np, self.rows = np, rows
        self.per_row = np.zeros(rows, dtype=np.int64)
        self.parts: list[tuple[Any, Any]] = []

    def take(self, lib: Library) -> tuple[Any, Any, Any]:
        """One part, up to _TAKE_CELLS cells (rows, columns, counts), kept
        unless the caller takes it over (parts.pop())."""
        row, column, count = _share_take(self.np, lib, _TAKE_CELLS)
        self.per_row += self.np.bincount(row, minlength=self.rows)[: self.rows]
        self.parts.append((column, count))
        return row, column, count

    def csr(self) -> tuple[Any, Any, Any]:
        np = self.np
        empty = (np.zeros(0, dtype=np.int32), np.zeros(0, dtype=np.int64))
        columns, counts = (np.concatenate([p[i] for p in self.parts] or [empty[i]]) for i in range(2))
        indptr = np.zeros(self.rows + 1, dtype=np.int64)
        np.cumsum(self.per_row, out=indptr[1:])
        return counts, columns, indptr


def _take_share(np: Any, lib: Library, rows: int) -> tuple[Any, Any, Any]:
    """The share block's cells as CSR arrays (data, indices, indptr) of
    `rows` rows, the block left empty; call it holding LOCK."""
    taken = _Taken(np, rows)
    while len(taken.take(lib)[2]) == _TAKE_CELLS:
        pass
    return taken.csr()


def _take_share_to_file(np: Any, lib: Library, shape: tuple[int, int], path: str) -> Any:
    """As _take_share, the cells written to a new file at path part by part
    as they are taken (so that the worker holds one part, not the block):
    each part's rows and columns (int32) then its counts (int64), the form
    the caller adds. A _BlockFile of it; or, when the file cannot be written
    (a full disk), the arrays as _take_share gives them, with the parts
    written so far read back, and no file."""
    taken = _Taken(np, shape[0])
    cells, written = 0, 0
    try:
        # A name of the caller's own folder, made here alone.
        fd: Optional[int] = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    except OSError:
        fd = None
    while True:
        row, column, count = taken.take(lib)
        cells += len(count)
        if fd is not None:
            try:
                for array in (row, column, count):
                    _write_all(fd, array)
                taken.parts.pop()
                written += len(count)
            except OSError:
                _read_back(np, fd, path, written, taken)
                fd = None
        if len(count) < _TAKE_CELLS:
            break
    if fd is not None:
        try:
            os.close(fd)
            return _BlockFile(path, cells, _TAKE_CELLS, shape)
        except OSError:
            _read_back(np, None, path, written, taken)
    return (*taken.csr(), shape)


def _write_all(fd: int, array: Any) -> None:
    """Writes the array's bytes to fd, unbuffered, so that a full disk
    shows at once: a short write goes on, a failed one raises OSError."""
    view = memoryview(array).cast("B")
    while view:
        view = view[os.write(fd, view) :]


def _read_back(np: Any, fd: Optional[int], path: str, written: int, taken: _Taken) -> None:
    """The parts written to the file before a write failed (each whole: the
    writes are unbuffered), back among the taken parts in front, in order;
    the file closed and removed."""
    if fd is not None:
        os.close(fd)
    with open(path, "rb") as back:
        parts = []
        for first in range(0, written, _TAKE_CELLS):
            n = min(_TAKE_CELLS, written - first)
            np.fromfile(back, dtype=np.int32, count=n)  # the rows, counted already
            parts.append((np.fromfile(back, dtype=np.int32, count=n), np.fromfile(back, dtype=np.int64, count=n)))
    os.unlink(path)
    if sum(len(p[1]) for p in parts) != written:
        raise CountError(f"the block file {path} lost what was written to it")
    taken.parts[:0] = parts
    return None


def _empty_share(lib: Library) -> None:
    """Drops what the share block holds (a failed share's counts)."""
    np = require("numpy", "count_share")
    while len(_share_take(np, lib, _TAKE_CELLS)[2]) == _TAKE_CELLS:
        pass


def _import_aside(name: str) -> None:
    """Starts importing a module on a thread of its own, for a caller that
    needs it later: the count runs in the library without the interpreter's
    lock, so the import costs it nothing. A module that cannot be imported is
    left to the caller's require(), which says what is missing."""
    if name in sys.modules:
        return

    def run() -> None:
        try:
            __import__(name)
        except Exception:  # noqa: S110 - the caller's require() reports it
            pass

    threading.Thread(target=run, name=f"import {name}", daemon=True).start()


_BLAS_THREADS = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")


def _claims(claim_dir: str, pieces: int) -> Iterator[int]:
    """The pieces this worker takes, one at a time whenever it is free:
    piece g is its own when it makes claim file g first (the files of the
    caller's private folder, made once each). Workers on busier cores count
    less, and all end close together."""
    for g in range(pieces):
        try:
            os.close(os.open(os.path.join(claim_dir, f"piece-{g}"), os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600))
        except FileExistsError:
            continue
        yield g


def _pool_task(
    library_path: str, arguments: dict[str, Any], pieces: list[tuple[int, int, int]], folder: str, task: int
) -> tuple[Any, list[int]]:
    """A worker process of the pool, on the caller's library file: the
    pieces it claims in the caller's private folder counted, and its block
    handed back with the numbers of the pieces in it. The block goes as
    numpy arrays (the worker needs no scipy), written to a file of the
    folder, which the caller reads and removes, or, when that cannot be
    written (a full disk), through the pool. The pool hands every worker's
    result to the caller through one pipe, at a hundred or so MB a second:
    eight blocks of 17 MB ending together took the caller most of a second
    to receive, a file takes it milliseconds. numpy is imported while the
    files are counted, at no cost to them, rather than preloaded by the fork
    server, which would start a tenth of a second later, and would hold
    OpenBLAS's threads until its first fork."""
    # The worker does no linear algebra, and the threads OpenBLAS starts at
    # numpy's import slow the count down by a fifth (one worker of 24 files:
    # 13.8 s, 11.4 s with one thread). A setting the user made stays.
    for name in _BLAS_THREADS:
        os.environ.setdefault(name, "1")
    taken: list[int] = []

    def claimed() -> Iterator[tuple[int, int, int]]:
        for g in _claims(folder, len(pieces)):
            taken.append(g)
            yield pieces[g]

    block_path = os.path.join(folder, f"block-{task}")
    block = _count_block(arguments, claimed(), library=library_path, numpy_aside=True, block_path=block_path)
    return block, taken


class _BlockFile:
    """A pool worker's block, in a file: parts of up to `part` cells, each
    its rows and columns (int32) then its counts (int64), `cells` in all."""

    def __init__(self, path: str, cells: int, part: int, shape: tuple[int, int]):
        self.path, self.cells, self.part, self.shape = path, cells, part, shape

    def read(self) -> _Cells:
        """The block's cells, mapped from the file, which is removed (the
        mapping keeps its pages until the cells are dropped): no copy."""
        np = require("numpy", "graph_builder_parallel")
        parts = []
        try:
            at = 0
            for first in range(0, self.cells, self.part):
                n = min(self.part, self.cells - first)
                part = []
                for dtype in (np.int32, np.int32, np.int64):
                    part.append(np.memmap(self.path, dtype=dtype, mode="r", offset=at, shape=(n,)) if n else np.zeros(0, dtype=dtype))
                    at += n * np.dtype(dtype).itemsize
                parts.append(tuple(part))
            if os.stat(self.path).st_size != at:
                raise CountError(f"a worker's block file {self.path} is not as long as its cells")
        except ValueError:
            raise CountError(f"a worker's block file {self.path} was cut short") from None
        finally:
            os.unlink(self.path)
        return _Cells(parts, self.shape)


class _Cells:
    """A block as the parts of its cells: (rows, columns, counts) each."""

    def __init__(self, parts: list[tuple[Any, Any, Any]], shape: tuple[int, int]):
        self.parts, self.shape = parts, shape

    def coo(self) -> Any:
        np = require("numpy", "graph_builder_parallel")
        sparse = require("scipy.sparse", "graph_builder_parallel")
        rows, columns, counts = (
            np.concatenate([p[i] for p in self.parts]) if self.parts else np.zeros(0, dtype=np.int64) for i in range(3)
        )
        return sparse.coo_matrix((counts, (rows, columns)), shape=self.shape)


def _block_folder() -> Optional[str]:
    """Where the blocks' private folder goes: memory (/dev/shm) where there
    is such a folder, else the default temporary folder."""
    shm = "/dev/shm"
    return shm if os.path.isdir(shm) and os.access(shm, os.W_OK | os.X_OK) else None


def add_counts(block: Any, library: Optional[Library] = None) -> None:
    """Adds a counted block (any scipy.sparse matrix or 2-D array of counts,
    at most the matrix's size) into the process's matrix at its top left;
    each cell stops at the largest count, as a graph job's cells do.

    Raises:
        GraphKorvishError: a count is negative, or the block is larger than
            the matrix (nothing is added then).
        ImportError: numpy or scipy is missing (the `analysis` extra).
    """
    np = require("numpy", "add_counts")
    sparse = require("scipy.sparse", "add_counts")
    lib = library or _library_of_this_process(None)
    coo = sparse.coo_matrix(block)
    if coo.shape[0] > GRAPH_ROWS or coo.shape[1] > GRAPH_COLUMNS:
        raise GraphKorvishError(ADD_FUNCTION, -1, f"a block of {coo.shape[0]} x {coo.shape[1]} is larger than the matrix")
    _add_cells(np, lib, coo.row, coo.col, coo.data)


def _add_cells(np: Any, lib: Library, rows: Any, columns: Any, counts: Any) -> None:
    """graph_korvish_add_counts over the cells (rows[i], columns[i]) of the
    matrix; the library checks every cell before it adds any."""
    rows = np.ascontiguousarray(rows, dtype=np.int32)
    columns = np.ascontiguousarray(columns, dtype=np.int32)
    counts = np.ascontiguousarray(counts, dtype=np.int64)
    _call(
        lib,
        ADD_FUNCTION,
        rows.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
        columns.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)),
        counts.ctypes.data_as(ctypes.POINTER(ctypes.c_int64)),
        len(counts),
    )


def usable_cores() -> int:
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def _available_memory() -> Optional[int]:
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def worker_bytes(row_limit: int, column_limit: int) -> int:
    """What one worker process may take at its peak: its share block (2
    bytes a cell, touched in full), one part of the cells it takes out and
    writes to its block file (16 MB), and 100 MB for the interpreter and
    numpy. (A worker whose block file cannot be written, a full disk, holds
    its cells in memory instead: 24 bytes a counted cell more at the most.)"""
    rows, columns = _block_shape(row_limit, column_limit)
    return rows * columns * 2 + _TAKE_CELLS * 16 + 100_000_000


def default_jobs(file_count: int, row_limit: int = GRAPH_ROWS, column_limit: int = GRAPH_COLUMNS) -> int:
    """How many worker processes graph_builder_parallel starts when not told:
    the usable cores, no more than the corpus files, and no more than the
    available memory holds (worker_bytes each, with the caller's sum and
    matrix besides); 1 at the least."""
    jobs = min(usable_cores(), max(file_count, 1))
    available = _available_memory()
    if available is not None:
        rows, columns = _block_shape(row_limit, column_limit)
        caller = rows * columns * (4 + 12)  # the matrix and the summed block
        jobs = min(jobs, max((available - caller) // worker_bytes(row_limit, column_limit), 1))
    return max(int(jobs), 1)


class _Counts:
    """Where the counted blocks go as they come.

    Straight into the matrix when the caller's block held no count as the
    call began (`direct`; the caller holds LOCK for the whole call, so that
    no other thread sees or changes the block meanwhile): a failure clears
    the block again, which leaves it as it was. The add runs in the library,
    without the interpreter's lock, which the pool's thread needs to take in
    the next block. Otherwise a running sum (int64, so that no sum of blocks
    wraps), added when every share is in. Either way the cells stop at the
    largest count, and as the counts are not negative, adding the blocks one
    by one gives the cells that adding their sum gives."""

    def __init__(self, shape: tuple[int, int], library: Library, direct: bool):
        self.shape, self.library, self.direct = shape, library, direct
        self.total: Any = None
        self.added = False

    def add(self, block: Any) -> None:
        """Adds a scipy.sparse block, a pool worker's (data, indices, indptr,
        shape) or the _Cells of its block file."""
        shape = block[3] if isinstance(block, tuple) else block.shape
        if tuple(shape) != self.shape:
            raise CountError(f"a worker handed back a block of {tuple(shape)} for one of {self.shape}")
        if isinstance(block, _Cells) and self.direct:
            np = require("numpy", "graph_builder_parallel")
            self.added = True  # before the call: a call cut short may have added
            for rows, columns, counts in block.parts:
                _add_cells(np, self.library, rows, columns, counts)
            return
        if isinstance(block, _Cells):
            block = block.coo()
        if self.direct:
            np = require("numpy", "graph_builder_parallel")
            if isinstance(block, tuple):
                data, columns, indptr, _ = block
                rows = np.repeat(np.arange(shape[0], dtype=np.int32), np.diff(indptr))
            else:
                coo = block.tocoo()
                data, rows, columns = coo.data, coo.row, coo.col
            self.added = True  # before the call: a call cut short may have added
            _add_cells(np, self.library, rows, columns, data)
            return
        sparse = require("scipy.sparse", "graph_builder_parallel")
        if isinstance(block, tuple):
            data, indices, indptr, _ = block
            block = sparse.csr_matrix((data.astype("int64"), indices, indptr), shape=shape)
        block = sparse.csr_matrix(block, dtype="int64")
        self.total = block if self.total is None else self.total + block

    def finish(self) -> None:
        """Every share is in: the sum goes into the matrix."""
        if self.total is not None:
            add_counts(self.total, self.library)
            self.total = None

    def abandon(self) -> None:
        """The call failed: nothing it counted stays in the matrix."""
        if self.direct and self.added:
            _call(self.library, PREPARE_FUNCTION, self.shape[0], self.shape[1], 1)


# Cells of the matrix tested at a time: the part and its mask stay in the
# cache.
_TEST_CELLS = 1 << 17


def _holds_no_count(np: Any, block: Any) -> bool:
    step = max(_TEST_CELLS // max(block.shape[1], 1), 1)
    return not any(block[r0 : r0 + step].any() for r0 in range(0, block.shape[0], step))


def _share_text(share: tuple[int, int]) -> str:
    first, end = share
    return f"file {first}" if end == first + 1 else f"files {first} to {end - 1}"


def _failure(share: tuple[int, int], e: BaseException) -> CountError:
    if isinstance(e, CountError):
        return CountError(f"{_share_text(share)}: {e.message}", share)
    return CountError(f"{_share_text(share)}: {type(e).__name__}: {e}", share)


def _ended_workers(executor: ProcessPoolExecutor) -> str:
    """How the pool's processes ended, as far as can be told: the pool keeps
    its processes in a private table, read only for this message. The pool
    itself ends the others with SIGTERM once one has died, so those are left
    out."""
    processes = list((getattr(executor, "_processes", None) or {}).items())
    # The pool's own thread reaps them: a fork server's child tells its exit
    # status once, through a pipe that both threads would read, and the one
    # that reads second takes the pipe's end for an exit status of 255.
    manager = getattr(executor, "_executor_manager_thread", None)
    if manager is not None and manager is not threading.current_thread():
        manager.join(2)
    deadline = time.monotonic() + 2
    # A process's descriptors close before it can be reaped: its exit status
    # may come a moment after the pool saw it end.
    while any(p.exitcode is None for _, p in processes) and time.monotonic() < deadline:
        time.sleep(0.01)
    ended = []
    for pid, process in processes:
        code = process.exitcode
        if code is None or code == 0 or code == -signal.SIGTERM:
            continue
        if code < 0:
            try:
                how = f"killed by {signal.Signals(-code).name}"
            except ValueError:
                how = f"killed by signal {-code}"
        else:
            how = f"exit status {code}"
        ended.append(f"process {pid} {how}")
    return "; ".join(ended)


def _stop_workers(executor: ProcessPoolExecutor) -> None:
    stop = getattr(executor, "terminate_workers", None)  # Python 3.14 on
    if stop is not None:
        stop()
        return
    for process in list((getattr(executor, "_processes", None) or {}).values()):
        process.terminate()


# What a pool worker runs, loaded once in the fork server rather than in
# each worker: the package's import takes a fifth of a second.
_PRELOAD = ("graph_korvish._parallel",)


def _default_context() -> Any:
    """The fork server's context, with the workers' modules preloaded:
    a worker then starts as a fork of a process that has no thread and has
    the package loaded. The server is started by the first pool and serves this
    process's later ones. Spawn where there is no fork server."""
    if "forkserver" not in multiprocessing.get_all_start_methods():
        return multiprocessing.get_context("spawn")
    from multiprocessing import forkserver

    context = multiprocessing.get_context("forkserver")
    # The modules preloaded already (the script's __main__ by default) stay
    # preloaded; the list is read only here, and only the package's modules
    # are added to it. A server running already keeps its own.
    preloaded = list(getattr(getattr(forkserver, "_forkserver", None), "_preload_modules", None) or ["__main__"])
    context.set_forkserver_preload(preloaded + [m for m in _PRELOAD if m not in preloaded])
    return context


# Seconds after the tasks went out when the caller imports what the sum
# needs, unless a block comes first: the workers have started by then.
_IMPORT_AFTER = 0.5


def _count_in_processes(
    arguments: dict[str, Any], pieces: list[tuple[int, int, int]], jobs: int, library: Library, mp_context: Any
) -> _Counts:
    """Counts the pieces in `jobs` worker processes into this process's
    matrix, the sum to be finished by the caller; call it holding LOCK."""
    shape = _block_shape(arguments["row_limit"], arguments["column_limit"])
    total: Optional[_Counts] = None
    context = mp_context or _default_context()
    executor = ProcessPoolExecutor(max_workers=jobs, mp_context=context)
    pending = set()
    counted: set[int] = set()
    succeeded = False
    # Mode 0700: no one else reads the blocks or plants a claim among them.
    folder = tempfile.mkdtemp(prefix="graph_korvish-blocks-", dir=_block_folder())
    try:
        for task in range(jobs):
            pending.add(executor.submit(_pool_task, library.path, arguments, pieces, folder, task))
        # The caller's block is supplied now, while the workers count, rather
        # than when the sum goes in: a first touch of the matrix costs up to
        # half a second. Every cell keeps its count.
        _call(library, PREPARE_FUNCTION, shape[0], shape[1], 0)
        # And what the sum needs, while they count, but once they have
        # started: an import holds the interpreter's lock, which the threads
        # that hand the tasks to the workers need.
        wait(pending, timeout=_IMPORT_AFTER, return_when=FIRST_COMPLETED)
        np = require("numpy", "graph_builder_parallel")
        direct = _holds_no_count(np, library.graph_matrix(*shape))
        if not direct:
            require("scipy.sparse", "graph_builder_parallel")
        total = _Counts(shape, library, direct)
        while pending:
            done, pending = wait(pending, return_when=FIRST_COMPLETED)
            for future in done:
                try:
                    block, taken = future.result()
                except BrokenProcessPool:
                    unfinished = [p for g, p in enumerate(pieces) if g not in counted]
                    how = _ended_workers(executor)
                    raise CountError(
                        "a worker process ended while counting"
                        + (f" ({how})" if how else "")
                        + f"; not counted: {_pieces_text(unfinished)}"
                    ) from None
                except CountError:
                    raise
                except Exception as e:
                    raise CountError(f"a worker process failed: {type(e).__name__}: {e}") from None
                if isinstance(block, _BlockFile):
                    block = block.read()
                total.add(block)
                counted.update(taken)
                del block
        if len(counted) != len(pieces):
            raise CountError(f"the workers ended with pieces not counted: {_pieces_text([p for g, p in enumerate(pieces) if g not in counted])}")
        succeeded = True
    finally:
        if succeeded:
            # Idle workers end on their own; the sum need not wait for them.
            executor.shutdown(wait=False)
        else:
            # The call has failed: the workers still counting are stopped.
            _stop_workers(executor)
            executor.shutdown(wait=True, cancel_futures=True)
            if total is not None:
                total.abandon()
        shutil.rmtree(folder, ignore_errors=True)
    assert total is not None
    return total


def _count_on_dask(
    arguments: dict[str, Any], shares: list[tuple[int, int]], client: Any, worker_library: Optional[str], library: Library
) -> _Counts:
    distributed = _require_distributed()
    shape = _block_shape(arguments["row_limit"], arguments["column_limit"])
    # Never straight into the matrix: the caller cannot hold LOCK while a
    # cluster of threads of this process (processes=False) counts under it.
    total = _Counts(shape, library, direct=False)
    futures = {}
    for first, end in shares:
        future = client.submit(
            count_share, first_file=first, end_file=end, library=worker_library, pure=False, **arguments
        )
        futures[future] = (first, end)
    try:
        for future in distributed.as_completed(list(futures)):
            share = futures[future]
            try:
                block = future.result()
            except distributed.client.FutureCancelledError:
                raise CountError(f"{_share_text(share)}: the task was cancelled", share) from None
            except Exception as e:
                if isinstance(e, distributed.KilledWorker):
                    raise CountError(
                        f"{_share_text(share)}: every worker that took the task ended ({e})", share
                    ) from None
                raise _failure(share, e) from None
            total.add(block)
            future.release()
            del block
    finally:
        client.cancel(list(futures))
    return total


def _require_distributed() -> Any:
    try:
        import distributed
    except ImportError as e:
        raise ImportError(
            "counting on a Dask cluster needs dask.distributed, which is not installed: "
            "pip install 'graph_korvish[dask]'",
            name="distributed",
        ) from e
    return distributed


def graph_builder_parallel(
    corpus_prefix: PathText,
    vocabulary_path: PathText,
    file_count: int,
    last_file_items: int,
    row_limit: int,
    column_limit: int,
    vocabulary_count: int,
    graph_path: PathText,
    *,
    jobs: Optional[int] = None,
    client: Any = None,
    files_per_task: Optional[int] = None,
    library: Optional[Library] = None,
    worker_library: Optional[str] = None,
    mp_context: Any = None,
) -> None:
    """graph_builder with its counting spread over worker processes of this
    host, or over the workers of a Dask cluster: the same graph file, byte
    for byte, and the same counts added to this process's matrix.

    Without a client, `jobs` worker processes (concurrent.futures, started
    with `mp_context`) each count one share of the files, in file order.
    Unless a context is given, they are forks of multiprocessing's fork
    server ("spawn" where there is none), which this call starts the first
    time and which serves the process's later calls; the package's worker
    module is added to the server's preloaded modules (the script's
    `__main__` among them, as by default), so that a script runs this under
    `if __name__ == "__main__":` as for "spawn". With a dask.distributed Client, each task counts
    `files_per_task` files (1 unless given) on a worker: the corpus files and
    the vocabulary must be there under the same paths (shared storage), and
    each worker loads its own library (`worker_library`, else the package's
    default on that worker). A worker that dies is Dask's to handle: it runs
    the task again on another worker.

    The blocks of the worker processes go into this process's matrix as they
    come when its block holds no count as the call begins (a failure clears
    the block again); otherwise, and from a Dask cluster, they are summed
    here as they come (int64, one running sum) and the sum goes in when every
    share is in. Cells stop at the largest count either way, and the graph
    file is written by graph_builder with a file count of 0. Without a
    client, the call holds the package's lock from start to end: other
    threads' calls into the library wait for it. Memory: each worker process
    holds its matrix block (up to rows x columns x 4 bytes, 288 MB for the
    whole matrix) and its sparse copy; this process holds its own matrix, the
    block being added and, when it sums, the running sum (12 bytes a counted
    cell).

    Args:
        corpus_prefix ... graph_path: as for Library.graph_builder.
        jobs: worker processes (default_jobs() when None); ignored with a
            client.
        client: a dask.distributed.Client to count on.
        files_per_task: files a Dask task counts (1 when None).
        library: the Library of this process (the default one when None);
            its file is what the worker processes load.
        worker_library: the library file that Dask workers load (None: the
            package's default there).
        mp_context: a multiprocessing context for the worker processes.

    Raises:
        CountError: a share failed: a missing or unreadable file, a corpus
            file an extraction job is writing, a worker process that ended
            (killed, out of memory), or a Dask task that no worker could
            finish. The message names the files and the reason; nothing is
            added to the matrix and no graph file is written.
        GraphKorvishError: the graph file could not be written (an earlier
            file there is kept; the counts are in the matrix, as
            graph_builder leaves them).
        ValueError: a limit is out of the matrix's range, or jobs or
            files_per_task is below 1.
        ImportError: numpy or scipy is missing (the `analysis` extra), or
            dask.distributed when a client is given (the `dask` extra).
    """
    lib = library or _library_of_this_process(None)
    if not 0 <= row_limit <= GRAPH_ROWS:
        raise ValueError(f"row_limit {row_limit} is out of the matrix's rows (0 to {GRAPH_ROWS})")
    if not 0 <= column_limit <= GRAPH_COLUMNS:
        raise ValueError(f"column_limit {column_limit} is out of the matrix's columns (0 to {GRAPH_COLUMNS})")
    arguments = dict(
        corpus_prefix=os.fsdecode(_path(corpus_prefix)),
        vocabulary_path=os.fsdecode(_path(vocabulary_path)),
        file_count=_int32("file_count", file_count),
        last_file_items=_int32("last_file_items", last_file_items),
        row_limit=row_limit,
        column_limit=column_limit,
        vocabulary_count=_int32("vocabulary_count", vocabulary_count),
    )
    if client is not None:
        per_task = 1 if files_per_task is None else files_per_task
        if per_task < 1:
            raise ValueError(f"files_per_task {per_task} is below 1")
        shares = file_shares(file_count, -(-max(file_count, 0) // per_task) or 1)
        total = _count_on_dask(arguments, shares, client, worker_library, lib) if shares else None
        pieces, workers = [], 0
    else:
        jobs = default_jobs(file_count, row_limit, column_limit) if jobs is None else jobs
        if jobs < 1:
            raise ValueError(f"jobs {jobs} is below 1")
        pieces = job_pieces(corpus_prefix, file_count, jobs, lib)
        workers = min(jobs, len(pieces))
        total = None
    # Held for the whole count too: the workers' blocks go into the matrix
    # as they come (see _Counts).
    with LOCK:
        if client is None and pieces:
            total = _count_in_processes(arguments, pieces, workers, lib, mp_context)
        if total is not None:
            total.finish()
        lib.graph_builder(
            corpus_prefix,
            vocabulary_path,
            0,
            last_file_items,
            row_limit,
            column_limit,
            vocabulary_count,
            graph_path,
        )
