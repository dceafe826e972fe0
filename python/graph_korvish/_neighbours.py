"""Neighbour lists: graph files and context tables read back, and association
measures, as one mapping type with converters to pandas and networkx."""

from __future__ import annotations

import os
from collections.abc import Iterable, Iterator, Mapping
from itertools import chain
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


class NeighbourTable(Mapping):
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
        self._names: list[list[str]] = []
        self._values: list[list[Value]] = []
        self._index: dict[str, int] = {}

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

    def _add(self, word: str, names: list[str], values: list[Value]) -> bool:
        if word in self._index:
            return False
        self._index[word] = len(self._words)
        self._words.append(word)
        self._names.append(names)
        self._values.append(values)
        return True

    # Mapping

    def __getitem__(self, word: str) -> list[Pair]:
        i = self._index[word]
        return list(zip(self._names[i], self._values[i]))

    def __iter__(self) -> Iterator[str]:
        return iter(self._words)

    def __len__(self) -> int:
        return len(self._words)

    def __contains__(self, word: object) -> bool:
        return word in self._index

    def __repr__(self) -> str:
        pairs = sum(len(n) for n in self._names)
        where = f" from {self.source}" if self.source else ""
        return f"<NeighbourTable{where}: {len(self)} words, {pairs} {self.value_name} pairs>"

    def pairs(self) -> int:
        """The number of (word, neighbour) pairs in the table."""
        return sum(len(n) for n in self._names)

    # Converters

    def to_dict(self) -> dict[str, list[Pair]]:
        """A plain dict, row word -> list of (neighbour, value), in row order.

        Needs no optional package.
        """
        return {w: list(zip(n, v)) for w, n, v in zip(self._words, self._names, self._values)}

    def to_pandas(self) -> pandas.DataFrame:
        """The table in long form: one row per (word, neighbour) pair.

        Returns:
            A DataFrame with the columns ``word``, ``rank`` (1 for the first
            neighbour of its word), ``neighbour`` and the value column
            (``count``, or the measure's name), in the order of the file. A
            word without neighbours has no row.

        Raises:
            ImportError: pandas or numpy is not installed (the `analysis`
                extra).
        """
        pd = require("pandas", "NeighbourTable.to_pandas")
        np = require("numpy", "NeighbourTable.to_pandas")
        lengths = np.fromiter((len(n) for n in self._names), dtype=np.int64, count=len(self._names))
        total = int(lengths.sum())
        starts = np.cumsum(lengths) - lengths
        words = np.empty(len(self._words), dtype=object)
        words[:] = self._words
        neighbours = np.empty(total, dtype=object)
        neighbours[:] = list(chain.from_iterable(self._names))
        integral = self.value_name == "count"
        values = np.fromiter(
            chain.from_iterable(self._values), dtype=np.int64 if integral else np.float64, count=total
        )
        return pd.DataFrame(
            {
                "word": np.repeat(words, lengths),
                "rank": np.arange(total, dtype=np.int64) - np.repeat(starts, lengths) + 1,
                "neighbour": neighbours,
                self.value_name: values,
            }
        )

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
        graph.add_weighted_edges_from(
            (w, n, v) for w, names, values in zip(self._words, self._names, self._values) for n, v in zip(names, values)
        )
        return graph


def _parse_line(text: str) -> tuple[str, list[str], list[int]]:
    """word, neighbours, counts of one line without its line feed; ValueError
    saying what is wrong."""
    items = text.split(",")
    if len(items) < 3 or items[1] != START:
        raise ValueError("not a graph file line (word,<START>,...,<END>)")
    if items[-1] != END:
        raise ValueError("the line does not end in <END>")
    if len(items) % 2 == 0:
        raise ValueError("a neighbour without its count")
    counts = items[3:-1:2]
    digits = "".join(counts)
    if "" in counts or not (digits.isascii() and digits.isdigit()):
        bad = next(c for c in counts if not (c.isascii() and c.isdigit()))
        raise ValueError(f"count {bad!r} is not a number")
    return items[0], items[2:-1:2], list(map(int, counts))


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
    with open(path, encoding=ENCODING, errors=ERRORS, newline="\n") as f:
        for number, line in enumerate(f, 1):
            try:
                word, names, counts = _parse_line(line[:-1] if line.endswith("\n") else line)
            except ValueError as e:
                raise ValueError(f"{name}:{number}: {e}") from None
            yield word, list(zip(names, counts))


def read_graph_file(
    path: PathLike, *, words: Optional[Iterable[str]] = None, top: Optional[int] = None
) -> NeighbourTable:
    """Reads a graph file or a context table (the same line form).

    The file is read line by line, so memory follows what is kept: all rows,
    or those of `words`, each with all its neighbours or its first `top`.

    Args:
        path: the file written by graph_builder, graph_builder_old_works or
            bow_context_table_main.
        words: keep only the rows of these words (all when None).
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
    wanted = None if words is None else set(words)
    name = os.fsdecode(path)
    table = NeighbourTable("count", name)
    repeated = []
    with open(path, encoding=ENCODING, errors=ERRORS, newline="\n") as f:
        for number, line in enumerate(f, 1):
            try:
                word, names, counts = _parse_line(line[:-1] if line.endswith("\n") else line)
            except ValueError as e:
                raise ValueError(f"{name}:{number}: {e}") from None
            if wanted is not None and word not in wanted:
                continue
            if top is not None:
                names, counts = names[:top], counts[:top]
            if not table._add(word, names, counts):
                repeated.append(number)
    table.repeated = tuple(repeated)
    return table
