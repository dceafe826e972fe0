"""Co-occurrence counts as one object: the vocabulary step and the graph job
run with the tool's limits on a cleared matrix, the counted block kept, and
the graph file written and read back through the library."""

from __future__ import annotations

import os
import shutil
import tempfile
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, Optional, Union

from ._extract import Extraction, corpus_files
from ._extras import require
from ._interrupt import run_job
from ._lib import GRAPH_COLUMNS, GRAPH_ROWS, LOCK
from ._library import LabelledMatrix, Vocabulary
from ._lists import list_items, words_of
from ._measures import MEASURES_DOC, association_table, ranked_table
from ._neighbours import NeighbourTable, read_graph_file

if TYPE_CHECKING:
    import networkx
    import pandas
    import scipy.sparse

    from ._library import Library

#: The vocabulary entry after the last word. The graph job lists neighbours
#: from the columns below column_limit - 1 only, so without it the last word
#: would be counted but never listed; no corpus item is this item (tokens are
#: letters and digits, markers are <doc_id=N> and [block_id=N]).
PADDING = "<padding>"
#: The most words a vocabulary can have: the matrix's columns, less the
#: padding entry. The first 6,000 of them are the rows (centres).
MOST_WORDS = GRAPH_COLUMNS - 1
# The whole of every corpus file (the job's cap).
_WHOLE_FILE = 10_000_000
# The graph job's vocabulary entries hold 24 bytes.
_LONGEST_WORD = 24
_INT32_MAX = 2**31 - 1

Corpus = Union[Extraction, str, "os.PathLike[str]"]
VocabularyInput = Union[Vocabulary, Sequence[str], str, "os.PathLike[str]"]


def _vocabulary_words(vocabulary: VocabularyInput, lists_as_lines: bool) -> list[str]:
    if isinstance(vocabulary, Vocabulary):
        words = list(vocabulary.words)
    else:
        words = words_of(list_items(vocabulary, "vocabulary", lists_as_lines=lists_as_lines)[0])
    seen: set[str] = set()
    for word in words:
        if word in seen:
            raise ValueError(f"vocabulary: {word!r} is listed twice (the job finds only its first place)")
        seen.add(word)
        if word == PADDING or not word or "," in word or len(word.encode("utf-8", "surrogateescape")) > _LONGEST_WORD:
            raise ValueError(f"vocabulary: {word!r} is not a vocabulary word (1 to 24 bytes, no comma)")
    if len(words) > MOST_WORDS:
        raise ValueError(f"vocabulary: {len(words):,} words, and the matrix takes at most {MOST_WORDS:,}")
    return words


def _write_vocabulary(folder: str, words: Sequence[str], *, padded: bool) -> str:
    path = os.path.join(folder, "vocabulary.txt")
    with open(path, "wb") as f:
        f.write(b"".join(w.encode("utf-8", "surrogateescape") + b"," for w in words))
        if padded:
            f.write(PADDING.encode("ascii") + b",")
    return path


class Cooccurrence:
    """Co-occurrence counts of a vocabulary: how often each row word stood
    within three items of each word, as the graph job counts them.

    Made by cooccurrence() (from corpus files) or from_graph_file() (from a
    graph file, in any process). It holds its own copy of the counts: the
    library's matrix may change afterwards without changing it.

    Attributes:
        words: the vocabulary, most frequent first when the vocabulary step
            made it; each word is a column of the counts.
        rows: the row words (centres), the first 6,000 words.
        vocabulary: the Vocabulary of the step (words with their counts), or
            None when the words were given or read from a graph file.
        source: where the counts come from.
    """

    def __init__(
        self,
        counts: scipy.sparse.csr_matrix,
        rows: Sequence[str],
        words: Sequence[str],
        *,
        vocabulary: Optional[Vocabulary] = None,
        source: Optional[str] = None,
    ):
        """Args:
        counts: len(rows) x len(words), cell [r, k] the count of word k in
            row r's row; copied.
        rows: the row words, the first len(rows) of words.
        words: the column words.
        """
        if list(words[: len(rows)]) != list(rows):
            raise ValueError("the row words are the first words of the vocabulary")
        if counts.shape != (len(rows), len(words)):
            raise ValueError(f"counts of shape {counts.shape} for {len(rows)} rows and {len(words)} words")
        self._counts = counts.tocsr().astype("int64")
        self.rows = list(rows)
        self.words = list(words)
        self.vocabulary = vocabulary
        self.source = source
        self._row_index = {w: i for i, w in enumerate(self.rows)}

    def __repr__(self) -> str:
        where = f" from {self.source}" if self.source else ""
        return (
            f"<Cooccurrence{where}: {len(self.words):,} words, {len(self.rows):,} rows, "
            f"{self._counts.nnz:,} counted pairs>"
        )

    def to_sparse(self) -> LabelledMatrix:
        """The counted block: LabelledMatrix(matrix, rows, columns), matrix a
        scipy.sparse.csr_matrix (int64, a copy), cell [r, k] the count of
        column word k in row word r's row."""
        return LabelledMatrix(self._counts.copy(), list(self.rows), list(self.words))

    def _row(self, word: str) -> int:
        try:
            return self._row_index[word]
        except KeyError:
            hint = ""
            if word.lower() in self._row_index:
                hint = f" (the tokens are lower case: {word.lower()!r} is)"
            elif word in self.words:
                hint = f" (it is a column word only: rows are the first {len(self.rows):,} words)"
            raise KeyError(f"{word!r} is not a row word of the counts{hint}") from None

    def table(self, *, min_count: int = 5, top: Optional[int] = 200) -> NeighbourTable:
        """Every row word's neighbours by count, largest first (equal counts
        in vocabulary order), as a NeighbourTable (its converters apply).

        Args:
            min_count: only pairs counted at least this often (5: the pairs
                a graph file lists).
            top: at most this many neighbours a word (None: all). A graph
                file lists the first 200 counted above 4 in vocabulary
                order, sorted by count; this takes the largest.
        """
        np = require("numpy", "Cooccurrence.table")
        if top is not None and top < 0:
            raise ValueError(f"top {top} is negative")
        coo = self._counts.tocoo()
        keep = coo.data >= max(min_count, 1)
        source = self.source or "the counts"
        return ranked_table(
            coo.row[keep], coo.col[keep], coo.data[keep].astype(np.int64), self.rows, self.words, "count", top, source
        )

    def neighbours(self, word: str, top: Optional[int] = 10, *, min_count: int = 5) -> list[tuple[str, int]]:
        """The neighbours of a row word by count, largest first (equal counts
        in vocabulary order): [(neighbour, count), ...].

        Raises:
            KeyError: word is not a row word (the message says why).
        """
        np = require("numpy", "Cooccurrence.neighbours")
        r = self._row(word)
        row = self._counts.getrow(r)
        columns, counts = row.indices, row.data
        keep = counts >= max(min_count, 1)
        columns, counts = columns[keep], counts[keep]
        order = np.lexsort((columns, -counts))[: None if top is None else max(top, 0)]
        return [(self.words[k], int(c)) for k, c in zip(columns[order], counts[order])]

    def to_pandas(self, *, min_count: int = 5, top: Optional[int] = 200) -> pandas.DataFrame:
        """table(min_count=, top=).to_pandas(): word, rank, neighbour, count."""
        return self.table(min_count=min_count, top=top).to_pandas()

    def to_networkx(self, *, min_count: int = 5, top: Optional[int] = 200) -> networkx.DiGraph:
        """table(min_count=, top=).to_networkx(): an edge word -> neighbour
        weighted by the count."""
        return self.table(min_count=min_count, top=top).to_networkx()

    def associations(self, measure: str = "ppmi", *, min_count: int = 5, top: Optional[int] = 200) -> NeighbourTable:
        """Each row word's neighbours ranked by an association measure, over
        the square block of the row words (marginals its row sums).

        From a graph file the block holds the counts the file lists (above
        4, at most 200 a line), and the marginals are theirs.

        Args:
            measure: "ppmi", "pmi", "npmi" or "llr" (defined below).
            min_count: only pairs counted at least this often.
            top: at most this many neighbours a word (None: all).

        Returns:
            A NeighbourTable (value_name = measure), row words in order.

        Raises:
            ValueError: an unknown measure, or top negative.

        Measures:
        """
        if top is not None and top < 0:
            raise ValueError(f"top {top} is negative")
        square = self._counts[:, : len(self.rows)]
        return association_table(square, self.rows, measure, min_count, top)

    associations.__doc__ = (associations.__doc__ or "") + "\n" + MEASURES_DOC

    def save(self, path: "str | os.PathLike[str]", *, library: Optional[Library] = None) -> None:
        """Writes the graph file of the counts through the library's writer
        (graph_builder over no corpus file writes the matrix as it stands):
        one line a row word (at most 5,999: the matrix's rows less one),
        ``word,<START>,neighbour,count,...,<END>`` with the first 200 words
        counted above 4, in vocabulary order, sorted by count. Every word of
        the vocabulary can be listed.

        The counts are put into the library's matrix first, so it then
        holds them (cooccurrence(accumulate=True) adds to them). The file is
        written beside its path and renamed over it when complete.

        Raises:
            GraphKorvishError: the file cannot be written (an earlier one
                stays).
            ValueError: a count past 2**31 - 1, which the matrix cannot hold.
            KeyboardInterrupt: raised at once; the writer runs on to its end
                in the package's thread. The file is named only when whole.
        """
        if library is None:
            from . import default_library

            library = default_library()
        lib = library
        rows, columns = len(self.rows), len(self.words)
        coo = self._counts.tocoo()
        if coo.nnz and int(coo.data.max()) > _INT32_MAX:
            raise ValueError("a count past 2**31 - 1 does not fit the library's matrix")
        folder = tempfile.mkdtemp(prefix="graph_korvish-")
        vocabulary = _write_vocabulary(folder, self.words, padded=True)

        def write() -> None:
            with LOCK:
                block = lib.graph_matrix(rows, columns)
                block[...] = 0
                block[coo.row, coo.col] = coo.data
                lib.graph_builder(
                    os.path.join(folder, "none_"),
                    vocabulary,
                    0,
                    0,
                    min(rows + 1, GRAPH_ROWS),
                    columns + 1,
                    columns + 1,
                    path,
                )

        # The folder goes when the writer has ended (after an interrupt, it
        # still reads the vocabulary).
        run_job(write, after=lambda: shutil.rmtree(folder, ignore_errors=True))

    @classmethod
    def from_graph_file(cls, path: "str | os.PathLike[str]") -> Cooccurrence:
        """The counts a graph file lists (or a context table: the same line
        form): its row words are the rows, in file order, and the words are
        the rows and then the other neighbours, in the order first listed.

        Needs no matrix, so it works in any process: the neighbours, the
        tables and the measures come from the listed counts (above 4, at
        most 200 a line).

        Raises:
            OSError: the file cannot be read. ValueError: a line is not in
                graph file form.
        """
        sparse = require("scipy.sparse", "Cooccurrence.from_graph_file")
        np = require("numpy", "Cooccurrence.from_graph_file")
        table = read_graph_file(path)
        rows = list(table)
        index = {w: i for i, w in enumerate(rows)}
        words = list(rows)
        r_list: list[int] = []
        c_list: list[int] = []
        v_list: list[int] = []
        for r, word in enumerate(rows):
            for neighbour, count in table[word]:
                k = index.get(neighbour)
                if k is None:
                    k = index[neighbour] = len(words)
                    words.append(neighbour)
                r_list.append(r)
                c_list.append(k)
                v_list.append(int(count))
        counts = sparse.csr_matrix(
            (np.asarray(v_list, dtype=np.int64), (np.asarray(r_list), np.asarray(c_list))),
            shape=(len(rows), len(words)),
        )
        return cls(counts, rows, words, source=os.fspath(path))


def cooccurrence(
    corpus: Corpus,
    vocabulary_size: int = 2000,
    *,
    vocabulary: Optional[VocabularyInput] = None,
    lists_as_lines: bool = False,
    accumulate: bool = False,
    library: Optional[Library] = None,
) -> Cooccurrence:
    """Counts co-occurrences over corpus files: the vocabulary step (the
    `vocabulary_size` most frequent token items) and the graph job with the
    tool's limits (every word a column, the first 6,000 rows, each file
    read whole), on a matrix cleared first. Every word of the vocabulary can
    be a neighbour, in the graph file of save() too.

    Args:
        corpus: an Extraction, or a corpus prefix or folder as extract takes
            it (its files ``<prefix>0.txt``, ... that are there).
        vocabulary_size: how many words (at most 11,999).
        vocabulary: the words to count instead of the step's (a Vocabulary,
            a list of words, or the path of a vocabulary file).
        lists_as_lines: a vocabulary file holds one word a line.
        accumulate: add to the counts the library's matrix holds (the same
            vocabulary's, from an earlier call or a save()) instead of
            clearing it: the library's own rule, which makes a second run
            double every count.
        library: the Library to run on (default_library() when None).

    Returns:
        A Cooccurrence with its own copy of the counts.

    Raises:
        FileNotFoundError: no corpus file. ValueError: the corpus holds no
            token item, or a vocabulary that the job cannot take.

    Warns:
        GraphKorvishWarning: a vocabulary file in a form the job does not
            read as meant (one word a line: lists_as_lines=True).
        GraphKorvishError: a corpus file cannot be read (or is being
            written by an extraction job).
        KeyboardInterrupt: raised at once; the job runs on in the package's
            thread to its end, holding LOCK, and the next call waits for it.
            The matrix then holds a partial count (the next call clears it).
    """
    if library is None:
        from . import default_library

        library = default_library()
    lib = library
    if isinstance(vocabulary_size, bool) or not isinstance(vocabulary_size, int) or not 1 <= vocabulary_size <= MOST_WORDS:
        raise ValueError(f"vocabulary_size {vocabulary_size!r} is not a count from 1 to {MOST_WORDS:,}")
    prefix, files = corpus_files(corpus)
    given = None if vocabulary is None else _vocabulary_words(vocabulary, lists_as_lines)
    folder = tempfile.mkdtemp(prefix="graph_korvish-")

    def count() -> Cooccurrence:
        sparse = require("scipy.sparse", "cooccurrence")
        with LOCK:
            step = lib.vocabulary(files=list(files), size=vocabulary_size) if given is None else None
            words = step.words if step is not None else given
            assert words is not None
            if not words:
                raise ValueError(f"the corpus files {', '.join(files)} hold no token item")
            # Every word a centre (up to the matrix's rows) and found;
            # the graph file of the count is not kept: save() writes
            # one, with the padding entry.
            n = len(words)
            rows = min(n, GRAPH_ROWS)
            if not accumulate:
                lib.clear_graph(rows, n)
            lib.graph_builder(
                prefix,
                _write_vocabulary(folder, words, padded=False),
                len(files),
                _WHOLE_FILE,
                rows,
                n,
                n,
                os.path.join(folder, "graph.txt"),
            )
            counts = sparse.csr_matrix(lib.graph_matrix(rows, n), dtype="int64")
        source = files[0] if len(files) == 1 else f"{files[0]} .. {files[-1]}"
        return Cooccurrence(counts, words[:rows], words, vocabulary=step, source=source)

    # The folder goes when the job has ended (after an interrupt, it still
    # reads and writes there).
    return run_job(count, after=lambda: shutil.rmtree(folder, ignore_errors=True))
