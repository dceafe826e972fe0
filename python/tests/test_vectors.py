"""Word vectors from counts: the smoothed PPMI and the SVD against a dense
numpy computation, the randomized solver against ARPACK, determinism, the
look-ups, the word2vec text file and the graph file constructor."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path
from typing import Any, Callable

import pytest

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")
sparse = pytest.importorskip("scipy.sparse")

import graph_korvish as gk  # noqa: E402

WORDS = ["jury", "court", "judge", "river", "bank", "water", "lone", "rare"]
# Two groups that stand together, a word between them (bank), a word with no
# counts (lone) and one counted only in others' rows (rare: the asymmetry of
# a file's last items), so that its marginal is 0.
COUNTS = np.array(
    [
        [0, 9, 7, 1, 2, 0, 0, 3],
        [9, 0, 8, 0, 3, 1, 0, 0],
        [7, 8, 0, 1, 1, 0, 0, 0],
        [1, 0, 1, 0, 6, 9, 0, 2],
        [2, 3, 1, 6, 0, 5, 0, 0],
        [0, 1, 0, 9, 5, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
    ],
    dtype=np.int64,
)


def dense_vectors(counts: Any, k: Any, alpha: Any, p: Any) -> Any:
    """The rules as plainly as they read, in float64 with numpy's dense SVD."""
    c = counts.astype(np.float64)
    m = c.sum(axis=1)
    z = (m[m > 0] ** alpha).sum()
    ppmi = np.zeros_like(c)
    for i in range(len(c)):
        for j in range(len(c)):
            if c[i, j] > 0 and m[i] > 0 and m[j] > 0:
                ppmi[i, j] = max(0.0, np.log(c[i, j] * z / (m[i] * m[j] ** alpha)))
    u, s, _ = np.linalg.svd(ppmi)
    u, s = u[:, :k], s[:k]
    for j in range(k):
        if u[np.argmax(np.abs(u[:, j])), j] < 0:
            u[:, j] = -u[:, j]
    w = u * s**p
    for i in range(len(c)):
        if not ppmi[i].any():
            w[i] = 0
        elif np.linalg.norm(w[i]) > 0:
            w[i] /= np.linalg.norm(w[i])
    return ppmi, w, s


@pytest.mark.parametrize("solver", ["randomized", "arpack"])
@pytest.mark.parametrize("alpha, p", [(0.75, 0.5), (1.0, 0.0), (0.5, 1.0)])
def test_the_vectors_follow_their_rules(solver: Any, alpha: Any, p: Any) -> None:
    ppmi, expected, s = dense_vectors(COUNTS, 3, alpha, p)
    assert np.allclose(gk.ppmi_matrix(COUNTS.tolist(), alpha).toarray(), ppmi, rtol=1e-12, atol=0)
    vectors = gk.WordVectors.from_counts(
        sparse.csr_matrix(COUNTS), WORDS, dimensions=3, alpha=alpha, eigenvalue_weight=p, solver=solver
    )
    assert vectors.words == WORDS and vectors.dimensions == 3
    assert np.allclose(vectors.singular_values, s, rtol=1e-5)
    got = vectors.to_numpy()
    assert got.dtype == np.float32 and got.shape == (8, 3)
    assert np.allclose(got, expected, atol=2e-5)
    assert not got[6].any() and not got[7].any()  # no counts / marginal 0
    assert np.allclose(np.linalg.norm(got[:6], axis=1), 1, atol=1e-6)


def test_alpha_one_gives_the_ppmi_of_associations(lib: gk.Library) -> None:
    n = len(WORDS)
    lib.clear_graph(n, n)
    try:
        gk.graph_matrix(n, n)[:] = COUNTS
        table = gk.associations(WORDS, "ppmi", min_count=1, top=None)
        ppmi = gk.ppmi_matrix(gk.graph_sparse(WORDS), alpha=1.0)
    finally:
        lib.clear_graph(n, n)
    listed = {(w, neighbour): v for w in table for neighbour, v in table[w] if v > 0}
    coo = ppmi.tocoo()
    assert {(WORDS[i], WORDS[j]): v for i, j, v in zip(coo.row, coo.col, coo.data)} == listed


def test_every_form_of_the_block_gives_the_same_vectors() -> None:
    wide = np.hstack([COUNTS, np.full((8, 2), 40)])  # columns past the rows are left out
    forms = [
        (COUNTS, WORDS),
        (sparse.coo_matrix(COUNTS.astype(np.int32)), WORDS),
        (COUNTS.tolist(), WORDS),
        (gk.LabelledMatrix(sparse.csr_matrix(wide), WORDS, WORDS + ["x", "y"]), None),
        (pd.DataFrame(wide, index=WORDS, columns=WORDS + ["x", "y"]), None),
    ]
    made = [gk.WordVectors.from_counts(c, w, dimensions=3).to_numpy() for c, w in forms]
    for other in made[1:]:
        assert np.array_equal(made[0], other)


def planted_counts(n: int = 240, groups: int = 6, seed: int = 7) -> Any:
    """Counts of words in groups that stand together three times as often,
    with Zipf-like frequencies: a PPMI with a clear gap after `groups`
    singular values."""
    rng = np.random.default_rng(seed)
    group = rng.integers(0, groups, n)
    frequency = 1.0 / np.arange(1, n + 1) ** 0.6
    rate = 4000 * np.outer(frequency, frequency) * np.where(group[:, None] == group[None, :], 3.0, 1.0)
    upper = np.triu(rng.poisson(rate), 1)
    return upper + upper.T


def test_the_randomized_solver_finds_the_truncated_svd() -> None:
    counts = planted_counts()
    words = [f"w{i}" for i in range(len(counts))]
    exact = gk.WordVectors.from_counts(counts, words, dimensions=6, solver="arpack")
    fast = gk.WordVectors.from_counts(counts, words, dimensions=6)
    assert np.allclose(fast.singular_values, exact.singular_values, rtol=1e-4)
    assert np.allclose(fast.to_numpy(), exact.to_numpy(), atol=1e-3)
    # Every word's nearest neighbour is the same, and it is in its group.
    for w in words[::20]:
        assert fast.most_similar(w, 1)[0][0] == exact.most_similar(w, 1)[0][0]


@pytest.mark.parametrize("solver", ["randomized", "arpack"])
def test_the_same_seed_gives_the_same_vectors(solver: Any) -> None:
    counts = planted_counts(n=120)
    words = [f"w{i}" for i in range(len(counts))]
    def make(seed: int) -> gk.WordVectors:
        return gk.WordVectors.from_counts(counts, words, dimensions=20, seed=seed, solver=solver)

    first, again, other = make(3), make(3), make(4)
    assert np.array_equal(first.to_numpy(), again.to_numpy())
    assert (first.seed, first.solver) == (3, solver)
    # Another seed starts the randomized solver elsewhere: the bits differ
    # (the twentieth direction is not pinned down by the counts), not the
    # leading directions.
    if solver == "randomized":
        assert not np.array_equal(first.to_numpy(), other.to_numpy())
    assert first.singular_values is not None and other.singular_values is not None
    assert np.allclose(first.singular_values[:6], other.singular_values[:6], rtol=1e-4)


@pytest.fixture(scope="module")
def vectors() -> Any:
    counts = planted_counts()
    counts[5, :] = 0  # a word with no counts of its own
    counts[:, 5] = 0
    return gk.WordVectors.from_counts(counts, [f"w{i}" for i in range(len(counts))], dimensions=12)


def test_most_similar_ranks_by_cosine_without_the_word_itself(vectors: Any) -> None:
    array = vectors.to_numpy()
    for word in ["w0", "w17", "w239"]:
        i = vectors.words.index(word)
        got = vectors.most_similar(word, topn=None)
        assert word not in [w for w, _ in got] and "w5" not in [w for w, _ in got]
        assert len(got) == len(vectors) - 2
        similarities = array @ array[i]
        expected = sorted((j for j in range(len(vectors)) if j not in (i, 5)), key=lambda j: (-similarities[j], j))
        assert [w for w, _ in got] == [vectors.words[j] for j in expected]
        assert [s for _, s in got] == pytest.approx([similarities[j] for j in expected], abs=1e-6)
        assert vectors.most_similar(word, 5) == got[:5] and vectors.most_similar(word, 0) == []
        assert vectors.similarity(word, got[0][0]) == pytest.approx(got[0][1], abs=1e-6)
        assert vectors.similarity(word, word) == pytest.approx(1.0, abs=1e-6)
        assert vectors.similarity(word, "w5") == 0.0
    assert vectors.most_similar("w5") == []
    assert vectors.similarity("w1", "w2") == vectors.similarity("w2", "w1")


@pytest.mark.parametrize(
    "look_up", [lambda v: v.most_similar("nosuch"), lambda v: v.similarity("w0", "nosuch"), lambda v: v["nosuch"]]
)
def test_an_unknown_word_raises_key_error(vectors: Any, look_up: Any) -> None:
    with pytest.raises(KeyError, match="'nosuch' is not in the vocabulary"):
        look_up(vectors)


def read_word2vec_text(path: Any) -> Any:
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        count, size = map(int, f.readline().split())
        rows = [line.rstrip("\n").split(" ") for line in f]
    assert len(rows) == count and all(len(r) == size + 1 for r in rows)
    return [r[0] for r in rows], np.array([[float(x) for x in r[1:]] for r in rows], dtype=np.float32)


def test_the_word2vec_text_file_reads_back_exactly(tmp_path: Path) -> None:
    words = ["caf\u00e9", "na\udcefve"] + WORDS[2:]  # any bytes of a vocabulary come back as they were
    vectors = gk.WordVectors.from_counts(COUNTS, words, dimensions=4)
    path = tmp_path / "v.txt"
    path.write_text("an earlier file")
    os.chmod(path, 0o640)
    vectors.save_word2vec_format(path)
    got_words, got = read_word2vec_text(path)
    assert got_words == words and np.array_equal(got, vectors.to_numpy())
    assert os.stat(path).st_mode & 0o777 == 0o640
    # A link stays a link: its target is replaced.
    link = tmp_path / "link.txt"
    link.symlink_to(path)
    gk.WordVectors.from_counts(COUNTS, words, dimensions=2).save_word2vec_format(link)
    assert link.is_symlink() and read_word2vec_text(path)[1].shape == (8, 2)
    assert sorted(os.listdir(tmp_path)) == ["link.txt", "v.txt"]


@pytest.mark.parametrize("word", ["two words", "tab\there", ""])
def test_a_word_the_text_form_cannot_hold_writes_nothing(tmp_path: Path, word: Any) -> None:
    vectors = gk.WordVectors(WORDS[:-1] + [word], np.eye(8, 3))
    path = tmp_path / "v.txt"
    path.write_text("an earlier file")
    with pytest.raises(ValueError, match="cannot be written"):
        vectors.save_word2vec_format(path)
    assert path.read_text() == "an earlier file" and os.listdir(tmp_path) == ["v.txt"]


def test_a_full_disk_leaves_the_earlier_file(tmp_path: Path) -> None:
    # The child may write 64 KiB a file (RLIMIT_FSIZE); the vectors need more.
    path = tmp_path / "v.txt"
    path.write_text("an earlier file")
    child = textwrap.dedent(
        f"""
        import resource, signal, sys
        import numpy as np
        import graph_korvish as gk
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        vectors = gk.WordVectors([f"w{{i}}" for i in range(2000)], np.ones((2000, 20)))
        resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
        try:
            vectors.save_word2vec_format({str(path)!r})
        except OSError as e:
            print("refused:", e.strerror)
            sys.exit(0)
        sys.exit("written past the limit")
        """
    )
    run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("refused: File too large")
    assert path.read_text() == "an earlier file" and os.listdir(tmp_path) == ["v.txt"]


def test_a_graph_file_gives_the_vectors_of_the_block_it_lists(tmp_path: Path) -> None:
    # The lines list what a graph file lists: "faraway" is no row word, "lone"
    # a row word without neighbours.
    lines = {
        "jury": [("court", 9), ("judge", 7), ("faraway", 6), ("bank", 5)],
        "court": [("jury", 9), ("judge", 8), ("bank", 5)],
        "judge": [("court", 8), ("jury", 7)],
        "river": [("water", 9), ("bank", 6)],
        "bank": [("river", 6), ("water", 5), ("jury", 5), ("court", 5)],
        "water": [("river", 9), ("bank", 5)],
        "lone": [],
    }
    path = tmp_path / "graph.txt"
    path.write_text("".join(f"{w},<START>,{''.join(f'{n},{c},' for n, c in ps)}<END>\n" for w, ps in lines.items()))
    words = list(lines)
    block = np.zeros((len(words), len(words)), dtype=np.int64)
    for i, w in enumerate(words):
        for n, c in lines[w]:
            if n in words:
                block[i, words.index(n)] = c
    expected = gk.WordVectors.from_counts(block, words, dimensions=3, alpha=0.5)
    got = gk.WordVectors.from_graph_file(path, dimensions=3, alpha=0.5)
    assert got.words == words and np.array_equal(got.to_numpy(), expected.to_numpy())


@pytest.mark.parametrize(
    "counts, words, settings, error, message",
    [
        (COUNTS, WORDS, {"dimensions": 0}, ValueError, "dimensions 0 is not from 1 to 7"),
        (COUNTS, WORDS, {"dimensions": 8}, ValueError, "dimensions 8 is not from 1 to 7"),
        (COUNTS, WORDS, {"alpha": 0.0}, ValueError, "alpha 0.0 is not in"),
        (COUNTS, WORDS, {"alpha": 1.5}, ValueError, "alpha 1.5 is not in"),
        (COUNTS, WORDS, {"eigenvalue_weight": -0.5}, ValueError, "eigenvalue_weight -0.5"),
        (COUNTS, WORDS, {"eigenvalue_weight": 2}, ValueError, "eigenvalue_weight 2.0"),
        (COUNTS, WORDS, {"solver": "lanczos"}, ValueError, "solver 'lanczos'"),
        (COUNTS, WORDS, {"power_iterations": -1}, ValueError, "at least 0"),
        (COUNTS[:, :7], WORDS, {}, ValueError, "8 x 7, the words 8"),
        (COUNTS, WORDS[:7], {}, ValueError, "8 x 8, the words 7"),
        (COUNTS - 1, WORDS, {}, ValueError, "negative"),
        (COUNTS, WORDS[:7] + ["jury"], {}, ValueError, "'jury' is listed twice"),
        (COUNTS.astype(float), WORDS, {}, TypeError, "integers"),
        (COUNTS, None, {}, TypeError, "give the words"),
        (gk.LabelledMatrix(sparse.csr_matrix(COUNTS), WORDS, WORDS[::-1]), None, {}, ValueError, "not its row words"),
    ],
)
def test_what_is_refused(counts: Any, words: Any, settings: Any, error: Any, message: Any) -> None:
    with pytest.raises(error, match=message):
        gk.WordVectors.from_counts(counts, words, **{"dimensions": 3, **settings})
