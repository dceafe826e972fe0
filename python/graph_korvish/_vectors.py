"""Word vectors from a counted block: smoothed PPMI and a truncated SVD."""

from __future__ import annotations

import math
import os
import stat
from collections.abc import Iterable, Iterator, Sequence
from typing import TYPE_CHECKING, Any, Optional

from ._extras import require
from ._measures import association_values, block_marginals
from ._neighbours import ENCODING, ERRORS, PathLike, read_graph_file

if TYPE_CHECKING:  # the analysis extra, only for the type hints
    import numpy
    import scipy.sparse

SOLVERS = ("randomized", "arpack")

RULES_DOC = """\
    The rules, for a square block C of counts over the words w_0 .. w_n-1
    (C[i, j]: how often w_j was counted in w_i's row):

    1. Marginals, as for ``associations``: m(w) = the row sum of w over the
       block, N = the sum of all m(w).
    2. Context-distribution smoothing: Z = the sum of m(c) ** alpha over the
       words c with m(c) > 0. For a pair with C[i, j] > 0, m(i) > 0 and
       m(j) > 0, PPMI[i, j] = max(0, ln(C[i, j] * Z / (m(i) * m(j) ** alpha))),
       that is the project's ``pmi`` (ln(C[i, j] * N / (m(i) * m(j))))
       plus (1 - alpha) * ln m(j) + ln(Z / N); every other cell is 0. With
       alpha = 1 it is ``associations``' ``ppmi`` pair for pair.
    3. Truncated SVD of the PPMI matrix P (rows: words, columns:
       contexts): P ~ U * diag(s) * V^T with the k = ``dimensions`` largest
       singular values s, largest first.
       ``solver="randomized"`` (the default), in float32: Y = P * G, G a
       standard normal n x l matrix, l = min(k + ``oversamples``, n), drawn
       from ``numpy.random.default_rng(seed)``; ``power_iterations`` times
       Y = P * L(P^T * L(Y)), L(X) the permuted lower factor of X's LU
       factorisation; Q the orthonormal factor of Y's QR factorisation;
       U = Q times the first k left singular vectors of Q^T * P, s its
       first k singular values.
       ``solver="arpack"``, in float64: ``scipy.sparse.linalg.svds`` (ARPACK),
       its start vector n standard normal values from the same generator.
    4. Sign: each column of U is turned so that its entry of largest
       absolute value (the first such, in word order) is positive.
    5. Weighting: the vector of w_i is row i of U * diag(s ** p),
       p = ``eigenvalue_weight`` (0: U alone, 1: U * s).
    6. Normalised: each row is scaled to Euclidean length 1. A word whose
       PPMI row has no value above 0 (no counts, or none above chance) gets
       the zero vector: similarity 0 with every word, never among another
       word's most similar, and none of its own. The vectors are kept as
       float32.

    The same counts, settings and seed give the same vectors, bit for bit,
    with the same numpy, scipy and BLAS thread settings.
"""


def _labelled(counts: Any) -> bool:
    """Whether counts carry their words: a LabelledMatrix or a DataFrame."""
    return (hasattr(counts, "matrix") and hasattr(counts, "rows") and hasattr(counts, "columns")) or (
        hasattr(counts, "index") and hasattr(counts, "columns") and hasattr(counts, "to_numpy")
    )


def _as_square_block(counts: Any, words: Optional[Iterable[str]]) -> tuple[Any, list[str]]:
    """The counts as an int64 CSR matrix with the list of its words."""
    np = require("numpy", "WordVectors.from_counts")
    sparse = require("scipy.sparse", "WordVectors.from_counts")
    columns: Optional[list[str]] = None
    if _labelled(counts):
        # Its square block, where the columns repeat the rows.
        if words is not None:
            raise TypeError("a LabelledMatrix or DataFrame carries its words: give no words")
        if hasattr(counts, "matrix"):
            words, columns, counts = list(counts.rows), list(counts.columns), counts.matrix
        else:  # a DataFrame such as graph_frame's: the index holds the row words
            words, columns, counts = [str(w) for w in counts.index], [str(c) for c in counts.columns], counts.to_numpy()
    elif words is None:
        raise TypeError("give the words of the counts' rows and columns")
    else:
        words = list(words)
    if not all(isinstance(w, str) for w in words):
        raise TypeError("words are str")
    n = len(words)
    if columns is not None:
        if columns[:n] != words:
            raise ValueError("the block's first columns are not its row words: no square block to take")
    matrix = sparse.csr_matrix(counts) if not sparse.issparse(counts) else counts.tocsr()
    if columns is not None:
        matrix = matrix[:, :n]
    if matrix.shape != (n, n):
        raise ValueError(f"the counts are {matrix.shape[0]} x {matrix.shape[1]}, the words {n}: a square block is needed")
    if not np.issubdtype(matrix.dtype, np.integer):
        raise TypeError(f"counts are integers (a counted block), not {matrix.dtype}")
    matrix = matrix.astype(np.int64)
    matrix.eliminate_zeros()
    if matrix.nnz and matrix.data.min() < 0:
        raise ValueError("a count is negative")
    return matrix, words


def ppmi_matrix(counts: Any, alpha: float = 0.75) -> scipy.sparse.csr_matrix:
    """The smoothed PPMI matrix of a square block of counts (rules 1 and 2
    of WordVectors).

    Args:
        counts: a square scipy.sparse matrix or numpy array of integer
            counts (cell [i, j]: word j counted in word i's row), or a
            LabelledMatrix or DataFrame as WordVectors.from_counts takes.
        alpha: the context-distribution smoothing, 0 < alpha <= 1.

    Returns:
        A float64 scipy.sparse.csr_matrix of the same shape, holding only
        the values above 0.

    Raises:
        ValueError: the block is not square, a count is negative, or alpha
            is out of range.
        TypeError: the counts are not integers.
    """
    if _labelled(counts):
        matrix, _ = _as_square_block(counts, None)
    else:
        rows = counts.shape[0] if hasattr(counts, "shape") else len(counts)
        matrix, _ = _as_square_block(counts, [str(i) for i in range(rows)])
    return _ppmi(matrix, _check_alpha(alpha))


def _check_alpha(alpha: float) -> float:
    alpha = float(alpha)
    if not 0.0 < alpha <= 1.0:
        raise ValueError(f"alpha {alpha} is not in (0, 1]")
    return alpha


def _ppmi(matrix: Any, alpha: float) -> Any:
    np = require("numpy", "ppmi_matrix")
    sparse = require("scipy.sparse", "ppmi_matrix")
    marginals, total = block_marginals(matrix)
    coo = matrix.tocoo()
    keep = (coo.data > 0) & (marginals[coo.row] > 0) & (marginals[coo.col] > 0)
    rows, columns, counts = coo.row[keep], coo.col[keep], coo.data[keep]
    values = association_values(counts, rows, columns, marginals, total, "pmi")
    if alpha != 1.0:
        present = marginals[marginals > 0].astype(np.float64)
        smoothed_total = float(np.sum(present**alpha))
        values = values + (1.0 - alpha) * np.log(marginals[columns].astype(np.float64)) + math.log(smoothed_total / total)
    positive = values > 0
    return sparse.csr_matrix(
        (values[positive], (rows[positive], columns[positive])), shape=matrix.shape, dtype=np.float64
    )


def _randomized_svd(matrix: Any, k: int, oversamples: int, power_iterations: int, rng: Any) -> tuple[Any, Any]:
    """U (n x k) and s (k, descending) of a sparse matrix, in float32."""
    np = require("numpy", "WordVectors")
    linalg = require("scipy.linalg", "WordVectors")
    a = matrix.astype(np.float32)
    at = a.T.tocsr()
    width = min(k + oversamples, min(a.shape))
    y = a @ rng.standard_normal((a.shape[1], width), dtype=np.float32)
    for _ in range(power_iterations):
        # An LU factor keeps the columns from collapsing onto the leading
        # direction at a fraction of a QR's cost; the projection below takes
        # a QR.
        y, _ = linalg.lu(y, permute_l=True, check_finite=False)
        y, _ = linalg.lu(at @ y, permute_l=True, check_finite=False)
        y = a @ y
    q, _ = np.linalg.qr(y)
    small = (at @ q).T  # q^T a
    u_small, s, _ = np.linalg.svd(small, full_matrices=False)
    return q @ u_small[:, :k], s[:k]


def _arpack_svd(matrix: Any, k: int, rng: Any) -> tuple[Any, Any]:
    np = require("numpy", "WordVectors")
    linalg = require("scipy.sparse.linalg", "WordVectors")
    start = rng.standard_normal(min(matrix.shape))
    u, s, _ = linalg.svds(matrix, k=k, v0=start, solver="arpack")
    order = np.argsort(-s, kind="stable")
    return u[:, order], s[order]


class WordVectors:
    """Word vectors made from co-occurrence counts: one unit vector a word.

    Make them with ``WordVectors.from_counts`` (a counted block: the
    LabelledMatrix of ``graph_sparse``, the DataFrame of ``graph_frame``, or a
    square matrix with its words) or ``WordVectors.from_graph_file``.

    Attributes:
        words: the words, in the block's order.
        dimensions: the vectors' length.
        singular_values: the SVD's singular values, largest first (float64).
        alpha, eigenvalue_weight, solver, seed: the settings that made them
            (None for vectors given directly).

    ``vectors[word]`` is the word's vector (a copy); ``word in vectors``,
    ``len(vectors)`` and iteration over the words work as for a mapping.
    """

    def __init__(self, words: Sequence[str], vectors: Any):
        """Vectors given directly, one row a word, used as they are.

        Raises:
            ValueError: the rows and words differ in number, or a word is
                listed twice.
        """
        np = require("numpy", "WordVectors")
        self.words = list(words)
        array = np.array(vectors, dtype=np.float32)
        if array.ndim != 2 or array.shape[0] != len(self.words):
            raise ValueError(f"{len(self.words)} words need a {len(self.words)} x k array, not {array.shape}")
        self._vectors: numpy.ndarray = array
        self._index: dict[str, int] = {}
        for i, w in enumerate(self.words):
            if w in self._index:
                raise ValueError(f"word {w!r} is listed twice")
            self._index[w] = i
        self._present = np.any(array != 0, axis=1)
        self.dimensions = array.shape[1]
        self.singular_values: Optional[Any] = None
        self.alpha: Optional[float] = None
        self.eigenvalue_weight: Optional[float] = None
        self.solver: Optional[str] = None
        self.seed: Optional[int] = None

    @classmethod
    def from_counts(
        cls,
        counts: Any,
        words: Optional[Iterable[str]] = None,
        *,
        dimensions: int = 100,
        alpha: float = 0.75,
        eigenvalue_weight: float = 0.5,
        seed: int = 0,
        solver: str = "randomized",
        power_iterations: int = 8,
        oversamples: int = 20,
    ) -> WordVectors:
        """Vectors from a counted block.

        Args:
            counts: a LabelledMatrix (``graph_sparse``; its square block of
                the row words is used), a DataFrame (``graph_frame``; the
                same), or a square scipy.sparse matrix or numpy array of
                integer counts with `words`.
            words: the words of the rows and columns of a bare matrix.
            dimensions: k, the vectors' length: 1 to n - 1 for n words.
            alpha: the context-distribution smoothing, 0 < alpha <= 1.
            eigenvalue_weight: p, 0 <= p <= 1.
            seed: the random generator's seed (both solvers).
            solver: "randomized" or "arpack".
            power_iterations, oversamples: the randomized solver's passes
                and extra columns (at least 0 each).

        Returns:
            The WordVectors.

        Raises:
            ValueError: the block is not square or its columns are not its
                rows, a count is negative, a word is listed twice, or a
                setting is out of range.
            TypeError: words missing for a bare matrix, or given for a
                labelled one; counts that are not integers.
            ImportError: numpy or scipy is not installed (the `analysis`
                extra).

        The rules are in the class's docstring.
        """
        np = require("numpy", "WordVectors.from_counts")
        matrix, words = _as_square_block(counts, words)
        n = len(words)
        alpha = _check_alpha(alpha)
        p = float(eigenvalue_weight)
        if not 0.0 <= p <= 1.0:
            raise ValueError(f"eigenvalue_weight {p} is not in [0, 1]")
        if solver not in SOLVERS:
            raise ValueError(f"solver {solver!r} is not one of {', '.join(SOLVERS)}")
        k = int(dimensions)
        if not 1 <= k < n:
            raise ValueError(f"dimensions {k} is not from 1 to {n - 1} (one less than the {n} words)")
        if power_iterations < 0 or oversamples < 0:
            raise ValueError("power_iterations and oversamples are at least 0")
        ppmi = _ppmi(matrix, alpha)
        rng = np.random.default_rng(seed)
        if solver == "randomized":
            u, s = _randomized_svd(ppmi, k, int(oversamples), int(power_iterations), rng)
        else:
            u, s = _arpack_svd(ppmi, k, rng)
        u = u.astype(np.float64)
        s = np.maximum(s.astype(np.float64), 0.0)
        largest = np.argmax(np.abs(u), axis=0)
        signs = np.where(u[largest, np.arange(k)] < 0, -1.0, 1.0)
        vectors = u * signs * s**p
        present = np.diff(ppmi.indptr) > 0
        vectors[~present] = 0.0
        lengths = np.linalg.norm(vectors, axis=1)
        lengths[lengths == 0] = 1.0
        made = cls(words, vectors / lengths[:, None])
        made.singular_values = s
        made.alpha, made.eigenvalue_weight, made.solver, made.seed = alpha, p, solver, seed
        return made

    @classmethod
    def from_graph_file(cls, path: PathLike, **settings: Any) -> WordVectors:
        """Vectors from a graph file (or context table), in a process that
        has no matrix.

        The block is the file's row words, in file order; C[i, j] is the
        count that i's line lists for j (a neighbour that is no row word is
        left out). A graph file lists only counts of 5 and more, at most 200
        a line, so its marginals are those of what it lists, and its vectors
        are near, not equal, to those of the matrix it was written from.

        Args:
            path: the file (read with read_graph_file).
            settings: as for from_counts.

        Raises:
            OSError, ValueError: as for read_graph_file, and as for
                from_counts.
        """
        np = require("numpy", "WordVectors.from_graph_file")
        sparse = require("scipy.sparse", "WordVectors.from_graph_file")
        pd = require("pandas", "WordVectors.from_graph_file")
        table = read_graph_file(path)
        words = list(table)
        frame = table.to_pandas()
        rows = frame["word"].cat.codes.to_numpy()
        columns = pd.Index(words).get_indexer(frame["neighbour"])
        keep = columns >= 0
        matrix = sparse.csr_matrix(
            (frame["count"].to_numpy()[keep], (rows[keep], columns[keep])), shape=(len(words), len(words)), dtype=np.int64
        )
        return cls.from_counts(matrix, words, **settings)

    # Look-ups

    def _row(self, word: str) -> int:
        try:
            return self._index[word]
        except KeyError:
            raise KeyError(f"{word!r} is not in the vocabulary") from None

    def __getitem__(self, word: str) -> numpy.ndarray:
        """The word's vector (a float32 copy). KeyError for an unknown word."""
        vector: numpy.ndarray = self._vectors[self._row(word)].copy()
        return vector

    def __contains__(self, word: object) -> bool:
        return word in self._index

    def __len__(self) -> int:
        return len(self.words)

    def __iter__(self) -> Iterator[str]:
        return iter(self.words)

    def __repr__(self) -> str:
        return f"<WordVectors: {len(self)} words x {self.dimensions} dimensions>"

    def similarity(self, a: str, b: str) -> float:
        """The cosine similarity of two words (the dot product of their unit
        vectors); 0.0 when either has the zero vector.

        Raises:
            KeyError: a word is not in the vocabulary.
        """
        return float(self._vectors[self._row(a)] @ self._vectors[self._row(b)])

    def most_similar(self, word: str, topn: Optional[int] = 10) -> list[tuple[str, float]]:
        """The words nearest to word by cosine similarity, nearest first
        (equal similarities in vocabulary order); never the word itself nor
        a word with the zero vector. A word with the zero vector has none.

        Args:
            word: the word.
            topn: how many (None: all).

        Raises:
            KeyError: the word is not in the vocabulary.
            ValueError: topn is negative.
        """
        np = require("numpy", "WordVectors.most_similar")
        if topn is not None and topn < 0:
            raise ValueError(f"topn {topn} is negative")
        i = self._row(word)
        if not self._present[i]:
            return []
        similarities = self._vectors @ self._vectors[i]
        candidates = self._present.copy()
        candidates[i] = False
        found = np.flatnonzero(candidates)
        order = found[np.argsort(-similarities[found], kind="stable")]
        if topn is not None:
            order = order[:topn]
        return [(self.words[j], float(similarities[j])) for j in order]

    def to_numpy(self) -> numpy.ndarray:
        """The vectors as an n x k float32 array, row i for words[i] (a copy)."""
        return self._vectors.copy()

    def save_word2vec_format(self, path: PathLike) -> None:
        """Writes the vectors in word2vec's text form, which gensim
        (KeyedVectors.load_word2vec_format(path, binary=False)) and others
        read: a first line "<words> <dimensions>", then one line a word,
        the word and its values separated by single blanks, each value with
        9 significant digits (a float32 reads back exactly).

        The file is written beside its path and renamed over it at the end
        (a symbolic link stays a link: its target is replaced), so a failure
        leaves an earlier file as it was; a FIFO or device is written into.

        Raises:
            ValueError: a word is empty or holds a blank (the form has no way
                to write it); nothing is written.
            OSError: the file cannot be written.
        """
        for word in self.words:
            if word == "" or word.split() != [word]:
                raise ValueError(f"word {word!r} cannot be written in word2vec's text form (empty or holds a blank)")
        line = " ".join(["%.9g"] * self.dimensions)

        def write(f: Any) -> None:
            f.write(f"{len(self.words)} {self.dimensions}\n")
            for word, values in zip(self.words, self._vectors.tolist()):
                f.write(f"{word} {line % tuple(values)}\n")

        _write_replacing(path, write)


def _write_replacing(path: PathLike, write: Any) -> None:
    """write(text file) into a new file beside path, renamed over it once
    complete; an existing target that is no regular file is written into."""
    target = os.path.realpath(os.fsdecode(path))
    try:
        old: Optional[os.stat_result] = os.stat(target)
    except FileNotFoundError:
        old = None
    if old is not None and not stat.S_ISREG(old.st_mode):
        with open(target, "w", encoding=ENCODING, errors=ERRORS, newline="\n") as f:
            write(f)
        return
    folder, name = os.path.split(target)
    temp = os.path.join(folder, f".{name}.{os.getpid()}.{os.urandom(4).hex()}.tmp")
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
    try:
        with open(fd, "w", encoding=ENCODING, errors=ERRORS, newline="\n") as f:
            if old is not None:
                os.fchmod(f.fileno(), stat.S_IMODE(old.st_mode))
            write(f)
        os.replace(temp, target)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise


WordVectors.__doc__ = (WordVectors.__doc__ or "") + "\n" + RULES_DOC
