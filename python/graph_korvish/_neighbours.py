"""Neighbour lists: graph files and context tables read back, and association
measures, as one mapping type with converters to pandas and networkx."""

from __future__ import annotations

import os
from collections.abc import Iterable, Iterator, Mapping
from typing import TYPE_CHECKING, Any, Optional, Union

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


def _split_line(text: str) -> list[str]:
    """The items of one line without its line feed, its form checked but
    not its counts; ValueError saying what is wrong."""
    items = text.split(",")
    if len(items) < 3 or items[1] != START:
        raise ValueError("not a graph file line (word,<START>,...,<END>)")
    if items[-1] != END:
        raise ValueError("the line does not end in <END>")
    if len(items) % 2 == 0:
        raise ValueError("a neighbour without its count")
    return items


def _counts_are_numbers(counts: list[str]) -> bool:
    return _is_count_list(",".join(counts), len(counts))


def _is_count_list(joined: str, n: int) -> bool:
    """Whether joined is n plain decimal numbers joined by commas. Checked in
    one pass over the text: a whole file's counts cost no more than a line's."""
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


def _bad_count(counts: list[str]) -> ValueError:
    bad = next(c for c in counts if not (c and c.isascii() and c.isdigit()))
    return ValueError(f"count {bad!r} is not a number")


def _lines(path: PathLike) -> Iterator[tuple[int, str]]:
    with open(path, encoding=ENCODING, errors=ERRORS, newline="\n") as f:
        for number, line in enumerate(f, 1):
            yield number, line[:-1] if line.endswith("\n") else line


def iter_graph_file(path: PathLike) -> Iterator[tuple[str, list[Pair]]]:
    """The lines of a graph file or context table, one at a time.

    Args:
        path: the file (lines ``word,<START>,neighbour,count,...,<END>``).

    Yields:
        ``(word, [(neighbour, count), ...])`` for each line, in file order,
        repeated row words included. Nothing is kept between lines.

    Raises:
        OSError: the file cannot be opened or read.
        ValueError: a line is not in that form; the message names the file
            and the line number.
    """
    name = os.fsdecode(path)
    for number, text in _lines(path):
        try:
            items = _split_line(text)
            counts = items[3:-1:2]
            if not _counts_are_numbers(counts):
                raise _bad_count(counts)
        except ValueError as e:
            raise ValueError(f"{name}:{number}: {e}") from None
        yield items[0], list(zip(items[2:-1:2], map(int, counts)))


def read_graph_file(
    path: PathLike, *, words: Union[str, Iterable[str], None] = None, top: Optional[int] = None
) -> NeighbourTable:
    """Reads a graph file or a context table (the same line form).

    The file is read line by line, so memory follows what is kept: all rows,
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
        OSError: the file cannot be opened or read.
        ValueError: a line is not in graph file form (the message names the
            file and the line), or top is negative.
    """
    if top is not None and top < 0:
        raise ValueError(f"top {top} is negative")
    # One word as a str, not its characters.
    wanted = None if words is None else {words} if isinstance(words, str) else set(words)
    name = os.fsdecode(path)
    table = NeighbourTable("count", name)
    table._row_counts = []
    kept_lines: list[int] = []  # the line number of each row kept
    repeated = []
    number = 0
    try:
        for number, text in _lines(path):
            items = _split_line(text)
            word = items[0]
            if (wanted is not None and word not in wanted) or word in table._index:
                # Not kept: its counts are checked here, the kept ones below
                # all at once.
                counts = items[3:-1:2]
                if not _counts_are_numbers(counts):
                    raise _bad_count(counts)
                if word in table._index:
                    repeated.append(number)
                continue
            end = len(items) - 1 if top is None else min(len(items) - 1, 2 + 2 * top)
            if end < len(items) - 1 and not _counts_are_numbers(items[end + 1 : -1 : 2]):
                raise _bad_count(items[end + 1 : -1 : 2])
            table._add(word, items[2:end:2], ",".join(items[3:end:2]))
            kept_lines.append(number)
    except ValueError as e:
        raise ValueError(f"{name}:{number}: {e}") from None
    # The kept counts, checked in one pass over their joined text.
    joined = table._all_counts()
    if not _is_count_list(joined, table.pairs()):
        for row, text in enumerate(table._row_counts):
            counts = text.split(",") if table._starts[row + 1] > table._starts[row] else []
            if not _counts_are_numbers(counts):
                raise ValueError(f"{name}:{kept_lines[row]}: {_bad_count(counts)}")
    table._counts_text = joined
    table.repeated = tuple(repeated)
    return table
