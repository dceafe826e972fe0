"""The co-occurrence matrix in place and as arrays: a zero-copy numpy view,
and the counted block of a vocabulary as scipy.sparse or pandas (the
`analysis` extra)."""

from __future__ import annotations

import ctypes
import os
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, NamedTuple, Optional, Union

from ._arguments import PathText, _within
from ._base import LibraryBase
from ._corpus import read_word_list
from ._extras import require
from ._lib import GRAPH_COLUMNS, GRAPH_ROWS, LOCK
from ._vocabulary import Vocabulary

if TYPE_CHECKING:  # the analysis extra, only for the type hints
    import numpy
    import pandas
    import scipy.sparse

#: A vocabulary for the matrix converters: a Vocabulary, a list of words, or
#: the path of a vocabulary file.
VocabularyLike = Union["Vocabulary", Sequence[str], PathText]


class LabelledMatrix(NamedTuple):
    """A block of the co-occurrence matrix with its words.

    matrix: a scipy.sparse.csr_matrix; cell [r, k] counts column word k in
        row word r's row.
    rows: the row words, in matrix order.
    columns: the column words, in matrix order.
    """

    matrix: scipy.sparse.csr_matrix
    rows: list[str]
    columns: list[str]



def _vocabulary_words(vocabulary: VocabularyLike) -> list[str]:
    if isinstance(vocabulary, Vocabulary):
        return list(vocabulary.words)
    if isinstance(vocabulary, (str, bytes, os.PathLike)):
        return read_word_list(vocabulary)
    words = list(vocabulary)
    if not all(isinstance(w, str) for w in words):
        raise TypeError("a vocabulary is a Vocabulary, a list of str, or the path of a vocabulary file")
    return words



class Converters(LibraryBase):
    """The matrix in place and as arrays (see Library)."""

    def clear_graph(self, rows: int = GRAPH_ROWS, columns: int = GRAPH_COLUMNS) -> None:
        """Zeroes rows 0 .. rows-1, columns 0 .. columns-1 of ``graph`` (the
        jobs never clear it). Zeroing touches the memory it clears.

        Raises:
            ValueError: the block is larger than the matrix or negative.
        """
        if not (0 <= rows <= GRAPH_ROWS and 0 <= columns <= GRAPH_COLUMNS):
            raise ValueError(f"the matrix has {GRAPH_ROWS} rows and {GRAPH_COLUMNS} columns")
        row_bytes = GRAPH_COLUMNS * ctypes.sizeof(ctypes.c_int32)
        with LOCK:
            for r in range(rows):
                ctypes.memset(ctypes.addressof(self._graph) + r * row_bytes, 0, columns * ctypes.sizeof(ctypes.c_int32))

    def graph_matrix(self, rows: Optional[int] = None, columns: Optional[int] = None) -> numpy.ndarray:
        """The co-occurrence matrix in place as a numpy array (no copy).

        Args:
            rows, columns: the block [0:rows, 0:columns] (the whole matrix,
                6,000 x 12,000, when None).

        Returns:
            A writable int32 view: what the host writes, the next job reads.
            Hold LOCK while reading it when other threads may run jobs.

        Raises:
            ValueError: rows or columns is out of the matrix's range.
            ImportError: numpy is not installed (the `analysis` extra).
        """
        np = require("numpy", "graph_matrix")
        rows = GRAPH_ROWS if rows is None else _within("rows", rows, 0, GRAPH_ROWS, "the matrix's rows")
        columns = (
            GRAPH_COLUMNS if columns is None else _within("columns", columns, 0, GRAPH_COLUMNS, "the matrix's columns")
        )
        matrix: numpy.ndarray = np.frombuffer(self._graph, dtype=np.int32).reshape(GRAPH_ROWS, GRAPH_COLUMNS)
        block: numpy.ndarray = matrix[:rows, :columns]
        return block

    def _block(self, vocabulary: VocabularyLike, square: bool) -> tuple[list[str], list[str], Any]:
        words = _vocabulary_words(vocabulary)
        rows = words[: min(len(words), GRAPH_ROWS)]
        columns = rows if square else words[: min(len(words), GRAPH_COLUMNS)]
        return rows, columns, self.graph_matrix(len(rows), len(columns))

    def graph_sparse(self, vocabulary: VocabularyLike) -> LabelledMatrix:
        """The block of the matrix that a graph job counted for a vocabulary,
        as a sparse matrix with its words.

        Args:
            vocabulary: the job's vocabulary (a Vocabulary, a list of words
                or a vocabulary file); its words label rows 0 .. n-1 and
                columns 0 .. n-1 (at most 6,000 rows and 12,000 columns).

        Returns:
            LabelledMatrix(matrix, rows, columns): matrix a
            scipy.sparse.csr_matrix (int32), a copy taken under the lock.

        Raises:
            OSError: a vocabulary file cannot be read.
            ImportError: numpy or scipy is not installed (the `analysis`
                extra).
        """
        sparse = require("scipy.sparse", "graph_sparse")
        rows, columns, block = self._block(vocabulary, square=False)
        with LOCK:
            matrix = sparse.csr_matrix(block)
        return LabelledMatrix(matrix, rows, columns)

    def graph_frame(self, vocabulary: VocabularyLike) -> pandas.DataFrame:
        """The counted block as a pandas DataFrame: index the row words,
        columns the column words (a dense copy taken under the lock; the
        vocabulary as for graph_sparse).

        Raises:
            OSError: a vocabulary file cannot be read.
            ImportError: pandas or numpy is not installed (the `analysis`
                extra).
        """
        pd = require("pandas", "graph_frame")
        rows, columns, block = self._block(vocabulary, square=False)
        with LOCK:
            values = block.copy()
        return pd.DataFrame(values, index=pd.Index(rows, name="word"), columns=pd.Index(columns, name="neighbour"))
