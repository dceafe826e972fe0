"""Neighbour lists: graph files and context tables read back, and association
measures, as one mapping type with converters to pandas and networkx."""

from __future__ import annotations

import errno
import os
import stat
from collections.abc import Callable, Iterable, Iterator, Mapping
from typing import TYPE_CHECKING, Any, NamedTuple, Optional, Union

from ._extras import require

if TYPE_CHECKING:  # the analysis extra, only for the type hints
    import networkx
    import pandas

Value = Union[int, float]
Pair = tuple[str, Value]
PathLike = Union[str, bytes, "os.PathLike[Any]"]

# Graph files hold the vocabulary's bytes; any byte reads back and writes out
# as it was.
ENCODING, ERRORS = "utf-8", "surrogateescape"
START, END = "<START>", "<END>"


class NeighbourTable(Mapping[str, "list[Pair]"]):
    """Each row word mapped to its neighbours, in the order of the file.

    ``table[word]`` is a list of ``(neighbour, value)`` pairs in the order of
    the word's line (largest value first, as the jobs write them); iterating
    gives the row words in the file's row order. The values are the counts of
    a graph file or context table (``value_name == "count"``), or the
    association measure that made the table (``value_name`` is its name).

    A row word that has more than one line keeps its first (as
    ``graph-korvish neighbours`` reads it); ``repeated`` holds the line
    numbers of the others.

    Converters: ``to_dict()``, ``to_pandas()`` (long form) and
    ``to_networkx()`` (a directed, weighted graph).
    """

    def __init__(self, value_name: str = "count", source: Optional[str] = None):
        """An empty table; see read_graph_file and from_rows to fill one.

        Args:
            value_name: what the values are ("count", or a measure's name).
            source: where the rows come from, for repr and messages.
        """
        self.value_name = value_name
        self.source = source
        self.repeated: tuple[int, ...] = ()
        self._words: list[str] = []
        self._index: dict[str, int] = {}
        # The pairs of all rows one after the other; row i holds
        # _starts[i] .. _starts[i + 1] of _names and, for a table made from
        # values, of _values. The reader keeps instead each row's counts as
        # the text it read (joined by commas) in _row_counts, converted when
        # asked for: to_pandas converts them all in one pass.
        self._starts: list[int] = [0]
        self._names: list[str] = []
        self._values: list[Any] = []
        self._row_counts: Optional[list[str]] = None
        self._counts_text: Optional[str] = None  # all counts joined, when read

    @classmethod
    def from_rows(
        cls, rows: Iterable[tuple[str, Iterable[Pair]]], value_name: str = "count", source: Optional[str] = None
    ) -> NeighbourTable:
        """A table of the given rows, in their order.

        Args:
            rows: ``(word, pairs)`` with pairs ``(neighbour, value)`` in the
                order to keep.
            value_name: what the values are.
            source: where they come from.

        Returns:
            The table; a repeated row word keeps its first row.
        """
        table = cls(value_name, source)
        for word, pairs in rows:
            pairs = list(pairs)
            table._add(word, [p[0] for p in pairs], [p[1] for p in pairs])
        return table

    def _add(self, word: str, names: list[str], values: Any) -> bool:
        """Adds a row unless word has one; values: a list, or the counts'
        text for a table of the reader."""
        if word in self._index:
            return False
        self._index[word] = len(self._words)
        self._words.append(word)
        self._names.extend(names)
        if self._row_counts is None:
            self._values.extend(values)
        else:
            self._row_counts.append(values)
        self._starts.append(len(self._names))
        return True

    def _row(self, i: int) -> list[Pair]:
        start, end = self._starts[i], self._starts[i + 1]
        if self._row_counts is None:
            values: Any = self._values[start:end]
        else:
            values = map(int, self._row_counts[i].split(",")) if end > start else ()
        return list(zip(self._names[start:end], values))

    # Mapping

    def __getitem__(self, word: str) -> list[Pair]:
        """The (neighbour, value) pairs of word's line, in its order.
        KeyError when the table has no row for word."""
        return self._row(self._index[word])

    def __iter__(self) -> Iterator[str]:
        return iter(self._words)

    def __len__(self) -> int:
        return len(self._words)

    def __contains__(self, word: object) -> bool:
        return word in self._index

    def __repr__(self) -> str:
        where = f" from {self.source}" if self.source else ""
        return f"<NeighbourTable{where}: {len(self)} words, {self.pairs()} {self.value_name} pairs>"

    def pairs(self) -> int:
        """The number of (word, neighbour) pairs in the table."""
        return len(self._names)

    # Converters

    def to_dict(self) -> dict[str, list[Pair]]:
        """A plain dict, row word -> list of (neighbour, value), in row order.

        Needs no optional package.
        """
        return {w: self._row(i) for i, w in enumerate(self._words)}

    def to_pandas(self) -> pandas.DataFrame:
        """The table in long form: one row per (word, neighbour) pair.

        Returns:
            A DataFrame with the columns ``word`` (categorical: its
            categories are the row words in file order, also those without
            neighbours), ``rank`` (1 for the first neighbour of its word),
            ``neighbour`` (object) and the value column (``count`` as int64,
            or the measure's name as float64), in the order of the file. A
            word without neighbours has no row.

        Raises:
            ImportError: pandas or numpy is not installed (the `analysis`
                extra).
        """
        pd = require("pandas", "NeighbourTable.to_pandas")
        np = require("numpy", "NeighbourTable.to_pandas")
        starts = np.asarray(self._starts, dtype=np.int64)
        lengths = np.diff(starts)
        total = len(self._names)
        # The row words are distinct: the word column is categorical, its
        # codes the row numbers, so no text is repeated.
        words = pd.Categorical.from_codes(np.repeat(np.arange(len(self._words)), lengths), categories=self._words)
        neighbours = np.empty(total, dtype=object)
        neighbours[:] = self._names
        if self._row_counts is not None:
            text = self._counts_text if self._counts_text is not None else self._all_counts()
            values = np.fromstring(text, dtype=np.int64, sep=",") if total else np.zeros(0, np.int64)
        else:
            values = np.asarray(self._values, dtype=np.int64 if self.value_name == "count" else np.float64)
        # Object columns as they are: inferring a string type would copy
        # every text again.
        return pd.DataFrame(
            {
                "word": words,
                "rank": np.arange(total, dtype=np.int64) - np.repeat(starts[:-1], lengths) + 1,
                "neighbour": pd.Series(neighbours, dtype=object, copy=False),
                self.value_name: values,
            }
        )

    def _all_counts(self) -> str:
        assert self._row_counts is not None
        starts = self._starts
        return ",".join(c for i, c in enumerate(self._row_counts) if starts[i + 1] > starts[i])

    def to_networkx(self) -> networkx.DiGraph:
        """A directed graph: an edge word -> neighbour for every pair.

        A line lists the row word's neighbours, so the edges leave the row
        word; a pair listed in both lines gives an edge each way. Each edge
        has the attribute ``weight`` (the value); every row word is a node,
        also one without neighbours. ``graph.graph["value"]`` names what the
        weights are.

        Raises:
            ImportError: networkx is not installed (the `analysis` extra).
        """
        nx = require("networkx", "NeighbourTable.to_networkx")
        graph = nx.DiGraph(value=self.value_name)
        graph.add_nodes_from(self._words)
        graph.add_weighted_edges_from((w, n, v) for i, w in enumerate(self._words) for n, v in self._row(i))
        return graph


# The bounds of the graph file reader of the library and the tool: a field
# (a word or a count) of at most this many bytes, counts of 64 signed bits.
MAX_FIELD = 4 << 20
MAX_COUNT = (1 << 63) - 1
# A line is read in pieces of at most this many characters. A character is at
# most 4 bytes, so no field of a piece can pass MAX_FIELD: only a field that
# spans pieces is measured. A line of any length streams.
_PIECE = MAX_FIELD // 4
_LONG_COUNT = len(str(MAX_COUNT))  # digits of the only counts that may pass it
_DEVICE = "a character device is not read as a graph file (a file, a pipe or a FIFO is)"


def _is_count_list(joined: str, n: int) -> bool:
    """Whether joined is n plain decimal numbers joined by commas. Checked in
    one pass over the text: a whole row's counts cost no more than one."""
    if n == 0:
        return joined == ""
    if not joined or ",," in joined or joined[0] == "," or joined[-1] == ",":
        return False  # an empty count
    if joined.count(",") != n - 1:
        return False
    try:
        ascii_bytes = joined.encode("ascii")
    except UnicodeEncodeError:
        return False
    return not ascii_bytes.translate(None, b"0123456789,")


def _too_large(count: str) -> bool:
    # Leading zeros are no part of the value (and int() takes no more than
    # a few thousand digits).
    digits = count.lstrip("0")
    return len(digits) > _LONG_COUNT or (len(digits) == _LONG_COUNT and int(digits) > MAX_COUNT)


def _bad_count(counts: list[str]) -> ValueError:
    for c in counts:
        if not (c and c.isascii() and c.isdigit()):
            return ValueError(f"count {c!r} is not a number")
        if _too_large(c):
            shown = c if len(c) <= 40 else f"{c[:20]}...({len(c):,} digits)"
            return ValueError(f"count {shown} is larger than a graph file holds ({MAX_COUNT})")
    raise AssertionError("no bad count")  # called only when one is


def _checked_counts(counts: list[str]) -> str:
    """The counts joined by commas; ValueError naming the first bad one.
    Counts of many digits lose their leading zeros in counts."""
    joined = ",".join(counts)
    if not _is_count_list(joined, len(counts)):
        raise _bad_count(counts)
    if max(map(len, counts)) >= _LONG_COUNT:
        if any(_too_large(c) for c in counts):
            raise _bad_count(counts)
        counts[:] = [c.lstrip("0") or "0" if len(c) >= _LONG_COUNT else c for c in counts]
        joined = ",".join(counts)
    return joined


def _too_long(fields: list[str]) -> bool:
    return any(len(f) > _PIECE and len(f.encode(ENCODING, ERRORS)) > MAX_FIELD for f in fields)


def _line_pieces(f: Any, piece: str) -> Iterator[tuple[list[str], bool]]:
    """The fields of the line that piece begins, a piece at a time:
    (fields, whether the line ends with them). A field that spans pieces is
    carried into the next, so what is held is one piece and one field."""
    carry = ""
    while True:
        ended = len(piece) < _PIECE or piece.endswith("\n")
        if not ended:
            # Exactly a piece long: more follows, or the file ends here.
            following = f.readline(_PIECE)
        fields = (carry + piece).split(",") if carry else piece.split(",")
        if ended and fields[-1].endswith("\n"):
            fields[-1] = fields[-1][:-1]
        if not ended and not following:
            ended = True
        if not ended:
            carry = fields.pop()
            if len(carry) > _PIECE and len(carry.encode(ENCODING, ERRORS)) > MAX_FIELD:
                raise ValueError(f"not a graph file line (a field longer than {MAX_FIELD >> 20} MiB)")
        if (carry or not ended) and _too_long(fields):
            raise ValueError(f"not a graph file line (a field longer than {MAX_FIELD >> 20} MiB)")
        yield fields, ended
        if ended:
            return
        piece = following


class _Line(NamedTuple):
    word: str
    names: list[str]  # the neighbours kept
    counts: list[list[str]]  # their counts, a list for each piece of the line
    joined: list[str]  # the same joined by commas


def _read_line(pieces: Iterator[tuple[list[str], bool]], keep: Callable[[str], Optional[int]]) -> _Line:
    """Reads one line. keep(word) says how many pairs to keep (None: all);
    the others are checked and passed over. ValueError saying what is
    wrong."""
    word: Optional[str] = None
    wanted: Optional[int] = None
    line = _Line("", [], [], [])
    names = line.names
    pending: list[str] = []
    for fields, ended in pieces:
        if pending:
            fields = pending + fields
            pending = []
        start = 0
        if word is None:
            if not ended and len(fields) < 2:
                pending = fields
                continue
            if len(fields) < (3 if ended else 2) or fields[1] != START:
                raise ValueError("not a graph file line (word,<START>,...,<END>)")
            word, start = fields[0], 2
            wanted = keep(word)
        if ended:
            if len(fields) == start or fields[-1] != END:
                raise ValueError("the line does not end in <END>")
            stop = len(fields) - 1
            if (stop - start) % 2:
                raise ValueError("a neighbour without its count")
        else:
            stop = start + (len(fields) - start) // 2 * 2
            pending = fields[stop:]
        kept = stop if wanted is None else min(stop, start + 2 * max(0, wanted - len(names)))
        if kept > start:
            names.extend(fields[start:kept:2])
            counts = fields[start + 1 : kept : 2]
            line.joined.append(_checked_counts(counts))
            line.counts.append(counts)
        if kept < stop:
            _checked_counts(fields[kept + 1 : stop : 2])
    assert word is not None
    return line._replace(word=word)


def _lines(path: PathLike) -> Iterator[tuple[int, Iterator[tuple[list[str], bool]]]]:
    """Each line's number and its pieces (see _line_pieces), to be read
    before the next line is asked for."""
    with open(path, encoding=ENCODING, errors=ERRORS, newline="\n") as f:
        if stat.S_ISCHR(os.fstat(f.fileno()).st_mode):
            raise OSError(errno.EINVAL, _DEVICE, os.fsdecode(path))
        number = 0
        while True:
            piece = f.readline(_PIECE)
            if not piece:
                return
            number += 1
            yield number, _line_pieces(f, piece)


def iter_graph_file(path: PathLike) -> Iterator[tuple[str, list[Pair]]]:
    """The lines of a graph file or context table, one at a time.

    Args:
        path: the file (lines ``word,<START>,neighbour,count,...,<END>``).

    Yields:
        ``(word, [(neighbour, count), ...])`` for each line, in file order,
        repeated row words included. Nothing is kept between lines, and a
        line is read in pieces.

    Raises:
        OSError: the file cannot be opened or read, or is a character device.
        ValueError: a line is not in that form, holds a field longer than
            4 MiB (MAX_FIELD bytes) or a count past 2**63 - 1 (as the tool
            reads them); the message names the file and the line number.
    """
    name = os.fsdecode(path)
    for number, pieces in _lines(path):
        try:
            line = _read_line(pieces, _all)
        except ValueError as e:
            raise ValueError(f"{name}:{number}: {e}") from None
        counts = line.counts[0] if len(line.counts) == 1 else [c for part in line.counts for c in part]
        yield line.word, list(zip(line.names, map(int, counts)))


def _all(word: str) -> None:
    return None


def read_graph_file(
    path: PathLike, *, words: Union[str, Iterable[str], None] = None, top: Optional[int] = None
) -> NeighbourTable:
    """Reads a graph file or a context table (the same line form).

    The file is read in pieces, so memory follows what is kept: all rows,
    or those of `words`, each with all its neighbours or its first `top`.
    Every line is checked, kept or not.

    Args:
        path: the file written by graph_builder, graph_builder_old_works or
            bow_context_table_main.
        words: keep only the rows of these words, or of this one word (all
            when None).
        top: keep at most this many neighbours of each row (all when None).

    Returns:
        A NeighbourTable with ``value_name == "count"``, in the file's row
        order; ``repeated`` holds the line numbers of row words already seen.

    Raises:
        OSError: the file cannot be opened or read, or is a character device.
        ValueError: a line is not in graph file form, holds a field longer
            than 4 MiB or a count past 2**63 - 1 (the message names the file
            and the line), or top is negative.
    """
    if top is not None and top < 0:
        raise ValueError(f"top {top} is negative")
    # One word as a str, not its characters.
    wanted = None if words is None else {words} if isinstance(words, str) else set(words)
    name = os.fsdecode(path)
    table = NeighbourTable("count", name)
    table._row_counts = []
    repeated = []

    def keep(word: str) -> Optional[int]:
        # A row not kept is read through, its form and counts checked.
        if (wanted is not None and word not in wanted) or word in table._index:
            return 0
        return top

    for number, pieces in _lines(path):
        try:
            line = _read_line(pieces, keep)
        except ValueError as e:
            raise ValueError(f"{name}:{number}: {e}") from None
        if line.word in table._index:
            repeated.append(number)
        elif wanted is None or line.word in wanted:
            table._add(line.word, line.names, ",".join(line.joined))
    table._counts_text = table._all_counts()
    table.repeated = tuple(repeated)
    return table
