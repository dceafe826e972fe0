"""Association measures over a square block of the co-occurrence matrix,
and Library.associations, which takes them from the matrix in place."""

from __future__ import annotations

from typing import Any, Optional

from ._converters import Converters, VocabularyLike
from ._extras import require
from ._lib import LOCK
from ._neighbours import NeighbourTable

MEASURES = ("ppmi", "pmi", "npmi", "llr")

MEASURES_DOC = """\
    For words i and j of the block, with C[i, j] the count of j in i's row,
    m(w) = the row sum of w over the block (the marginals come from the
    matrix's row sums; the matrix is symmetric up to a file's last items,
    which are no centres) and N = the sum of all m(w):

    - ``pmi``:  ln(C[i, j] * N / (m(i) * m(j)))
    - ``ppmi``: max(pmi, 0)
    - ``npmi``: pmi / -ln(C[i, j] / N), in [-1, 1]; 1 when C[i, j] = N
    - ``llr``:  Dunning's log-likelihood ratio G^2 = 2 * sum(O * ln(O / E))
      over the 2 x 2 table k11 = C[i, j], k12 = m(i) - k11,
      k21 = m(j) - k11, k22 = N - m(i) - m(j) + k11 (cells below 0, which
      only the asymmetry can make, count as 0; 0 * ln 0 = 0), with
      E = row total * column total / N; negative where k11 < E11, so that
      pairs seen less often than chance rank last.

    Only pairs with C[i, j] >= min_count are listed, and only those whose
    marginals are both above 0.
"""


def association_values(counts: Any, rows: Any, columns: Any, marginals: Any, total: float, measure: str) -> Any:
    """The measure of each pair (rows[k], columns[k]) with count counts[k]."""
    np = require("numpy", "associations")
    k11 = counts.astype(np.float64)
    mi = marginals[rows].astype(np.float64)
    mj = marginals[columns].astype(np.float64)
    n = float(total)
    with np.errstate(divide="ignore", invalid="ignore"):
        pmi = np.log(k11 * n / (mi * mj))
        if measure == "pmi":
            return pmi
        if measure == "ppmi":
            return np.maximum(pmi, 0.0)
        if measure == "npmi":
            p = k11 / n
            return np.where(p >= 1.0, 1.0, pmi / -np.log(p))
        if measure == "llr":
            k12 = np.maximum(mi - k11, 0.0)
            k21 = np.maximum(mj - k11, 0.0)
            k22 = np.maximum(n - mi - mj + k11, 0.0)
            row1, row2 = k11 + k12, k21 + k22
            col1, col2 = k11 + k21, k12 + k22
            grand = row1 + row2

            def term(o: Any, r: Any, c: Any) -> Any:
                return np.where(o > 0, o * np.log(o * grand / (r * c)), 0.0)

            g2 = 2.0 * (term(k11, row1, col1) + term(k12, row1, col2) + term(k21, row2, col1) + term(k22, row2, col2))
            expected = row1 * col1 / grand
            return np.where(k11 < expected, -g2, g2)
    raise ValueError(f"measure {measure!r} is not one of {', '.join(MEASURES)}")


def block_marginals(block: Any) -> tuple[Any, int]:
    """m(w) of every word of a square block (its row sums, int64) and N,
    their sum: the marginals of every measure."""
    np = require("numpy", "associations")
    marginals = np.asarray(block.sum(axis=1)).ravel().astype(np.int64)
    return marginals, int(marginals.sum())


def association_table(block: Any, words: list[str], measure: str, min_count: int, top: Any) -> NeighbourTable:
    """The NeighbourTable of a measure over a square scipy block whose rows
    and columns are `words`."""
    np = require("numpy", "associations")
    if measure not in MEASURES:
        raise ValueError(f"measure {measure!r} is not one of {', '.join(MEASURES)}")
    coo = block.tocoo()
    marginals, total = block_marginals(block)
    # A neighbour that stood only among a file's last items (no centres) can
    # have a count in another's row and none in its own.
    keep = (coo.data >= max(min_count, 1)) & (marginals[coo.row] > 0) & (marginals[coo.col] > 0)
    rows, columns, counts = coo.row[keep], coo.col[keep], coo.data[keep]
    values = association_values(counts, rows, columns, marginals, total, measure)
    keep = np.isfinite(values)
    return ranked_table(rows[keep], columns[keep], values[keep], words, words, measure, top, f"{measure} of the matrix")


def ranked_table(
    rows: Any, columns: Any, values: Any, row_words: list[str], column_words: list[str], value_name: str, top: Any,
    source: str,
) -> NeighbourTable:
    """The NeighbourTable of the pairs (rows[k], columns[k]) with values[k]:
    every row word in order, its pairs by value, largest first (equal values
    in column order), at most top of them (all when None)."""
    np = require("numpy", "ranked_table")
    order = np.lexsort((columns, -values, rows))
    rows, columns, values = rows[order], columns[order], values[order]
    bounds = np.searchsorted(rows, np.arange(len(row_words) + 1))
    labels = np.empty(len(column_words), dtype=object)
    labels[:] = column_words
    table = NeighbourTable(value_name, source)
    for i, word in enumerate(row_words):
        start, end = bounds[i], bounds[i + 1]
        if top is not None:
            end = min(end, start + top)
        table._add(word, labels[columns[start:end]].tolist(), values[start:end].tolist())
    return table


class Measures(Converters):
    """Association measures from the matrix (see Library)."""

    def associations(
        self, vocabulary: VocabularyLike, measure: str = "ppmi", *, min_count: int = 5, top: Optional[int] = 200
    ) -> NeighbourTable:
        """Association measures from the counts in the matrix.

        Counts favour frequent words; a measure ranks a row word's neighbours
        by how much more often than chance they stand together.

        Args:
            vocabulary: the job's vocabulary (as for graph_sparse); the
                square block of its first n words is used, n at most 6,000.
            measure: "ppmi", "pmi", "npmi" or "llr" (defined below).
            min_count: list only pairs counted at least this often (5: the
                pairs a graph file lists).
            top: list at most this many neighbours per word (None: all).

        Returns:
            A NeighbourTable (value_name = measure) of every row word, in
            vocabulary order, its neighbours by the measure, largest first
            (equal values in vocabulary order): the same converters as
            read_graph_file's.

        Raises:
            ValueError: measure is not one of these, or top is negative.
            OSError: a vocabulary file cannot be read.
            ImportError: numpy or scipy is not installed (the `analysis`
                extra).

        Measures:
        """
        sparse = require("scipy.sparse", "associations")
        if top is not None and top < 0:
            raise ValueError(f"top {top} is negative")
        rows, _, block = self._block(vocabulary, square=True)
        with LOCK:
            matrix = sparse.csr_matrix(block, dtype="int64")
        return association_table(matrix, rows, measure, min_count, top)

    associations.__doc__ = (associations.__doc__ or "") + "\n" + MEASURES_DOC
