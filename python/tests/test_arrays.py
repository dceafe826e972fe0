"""The counts as arrays: the matrix in place, the counted block as scipy and
pandas, and association measures computed from it."""

import ctypes
import math
from pathlib import Path
from typing import Any

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("pandas")
pytest.importorskip("scipy")

import graph_korvish as gk  # noqa: E402

WORDS = ["a", "b", "c"]
# a and c stand together less often than chance would have them.
COUNTS = [[0, 6, 1], [6, 0, 3], [1, 3, 0]]


@pytest.fixture
def block(lib: gk.Library) -> Any:
    lib.clear_graph(4, 4)
    m = gk.graph_matrix(4, 4)
    m[:3, :3] = COUNTS
    m[3, :] = 50  # outside the vocabulary's block: never read
    m[:, 3] = 50
    yield m
    lib.clear_graph(4, 4)


def test_the_matrix_view_is_the_librarys_table(lib: gk.Library, tmp_path: Path) -> None:
    whole = gk.graph_matrix()
    assert (whole.shape, whole.dtype, whole.flags.writeable) == ((6000, 12000), np.int32, True)
    assert whole.ctypes.data == ctypes.addressof(lib._graph)
    part = gk.graph_matrix(3, 5)
    assert part.shape == (3, 5) and np.shares_memory(part, whole)
    lib.clear_graph(3, 3)
    # A job's counts show in a view taken before it; a host's write reaches the next job.
    (tmp_path / "v.txt").write_text("x,y,z,")
    (tmp_path / "c_0.txt").write_text("x,y," * 5)
    lib.graph_builder(tmp_path / "c_", tmp_path / "v.txt", 1, 10_000_000, 3, 3, 3, tmp_path / "g.txt")
    assert part[0, 1] == 16 and lib.graph[0, 1] == 16
    part[1, 0] = 100
    lib.graph_builder(tmp_path / "c_", tmp_path / "v.txt", 0, 0, 3, 3, 3, tmp_path / "g.txt")
    assert (tmp_path / "g.txt").read_text() == "x,<START>,y,16,<END>\ny,<START>,x,100,<END>\n"
    lib.clear_graph(3, 3)
    for rows, columns in ((6001, None), (-1, None), (None, 12001)):
        with pytest.raises(ValueError, match="out of the matrix"):
            gk.graph_matrix(rows, columns)


def test_the_counted_block_with_its_words(lib: gk.Library, block: Any, tmp_path: Path) -> None:
    labelled = gk.graph_sparse(WORDS)
    assert (labelled.rows, labelled.columns) == (WORDS, WORDS)
    assert labelled.matrix.format == "csr" and labelled.matrix.toarray().tolist() == COUNTS
    block[0, 1] = 99  # a copy: later writes do not reach it
    assert labelled.matrix[0, 1] == 6
    (tmp_path / "v.txt").write_text("a,b,c,")
    frame = gk.graph_frame(tmp_path / "v.txt")
    assert frame.loc["a", "b"] == 99 and frame.loc["c", "b"] == 3
    assert (list(frame.index), list(frame.columns), frame.index.name, frame.columns.name) == (WORDS, WORDS, "word", "neighbour")
    # A vocabulary past the matrix's rows: the rows it has, every column.
    wide = gk.graph_sparse([f"w{i}" for i in range(7000)])
    assert wide.matrix.shape == (6000, 7000) and len(wide.rows) == 6000 and len(wide.columns) == 7000


def ln(x: Any) -> Any:
    return math.log(x)


def g2(table: Any) -> Any:
    """Dunning's G^2 of a 2 x 2 table, written out."""
    (k11, k12), (k21, k22) = table
    n = k11 + k12 + k21 + k22
    rows, cols = (k11 + k12, k21 + k22), (k11 + k21, k12 + k22)
    cells = ((k11, 0, 0), (k12, 0, 1), (k21, 1, 0), (k22, 1, 1))
    return 2 * sum(k * ln(k * n / (rows[r] * cols[c])) for k, r, c in cells if k)


# Row sums a 7, b 9, c 4; all 20.
HAND = {
    "pmi": {"a": [("b", ln(120 / 63)), ("c", ln(20 / 28))], "b": [("a", ln(120 / 63)), ("c", ln(60 / 36))], "c": [("b", ln(60 / 36)), ("a", ln(20 / 28))]},
    "ppmi": {"a": [("b", ln(120 / 63)), ("c", 0.0)], "b": [("a", ln(120 / 63)), ("c", ln(60 / 36))], "c": [("b", ln(60 / 36)), ("a", 0.0)]},
    "npmi": {
        "a": [("b", ln(120 / 63) / -ln(6 / 20)), ("c", ln(20 / 28) / -ln(1 / 20))],
        "b": [("a", ln(120 / 63) / -ln(6 / 20)), ("c", ln(60 / 36) / -ln(3 / 20))],
        "c": [("b", ln(60 / 36) / -ln(3 / 20)), ("a", ln(20 / 28) / -ln(1 / 20))],
    },
    "llr": {
        "a": [("b", g2(((6, 1), (3, 10)))), ("c", -g2(((1, 6), (3, 10))))],
        "b": [("a", g2(((6, 3), (1, 10)))), ("c", g2(((3, 6), (1, 10))))],
        "c": [("b", g2(((3, 1), (6, 10)))), ("a", -g2(((1, 3), (6, 10))))],
    },
}


@pytest.mark.parametrize("measure", sorted(HAND))
def test_measures_on_a_three_word_example_worked_by_hand(block: Any, measure: Any) -> None:
    table = gk.associations(WORDS, measure, min_count=1, top=None)
    assert isinstance(table, gk.NeighbourTable) and table.value_name == measure
    assert list(table) == WORDS
    for word, expected in HAND[measure].items():
        got = table[word]
        assert [n for n, _ in got] == [n for n, _ in expected], word
        assert [v for _, v in got] == pytest.approx([v for _, v in expected], rel=1e-12, abs=1e-12), word
    frame = table.to_pandas()
    assert list(frame.columns) == ["word", "rank", "neighbour", measure]


def test_only_pairs_counted_often_enough_and_the_first_of_each_row(block: Any) -> None:
    table = gk.associations(WORDS, "pmi", min_count=2, top=1)
    assert table.to_dict() == {"a": [("b", pytest.approx(ln(120 / 63)))], "b": [("a", pytest.approx(ln(120 / 63)))], "c": [("b", pytest.approx(ln(60 / 36)))]}  # type: ignore[comparison-overlap]
    graph = table.to_networkx()
    assert graph.graph["value"] == "pmi" and graph["c"]["b"]["weight"] == pytest.approx(ln(60 / 36))
    with pytest.raises(ValueError, match="not one of"):
        gk.associations(WORDS, "dice")
    # The block is that of the vocabulary's first words, whatever they are
    # called: here the 2 x 2 corner, row sums 6 and 6.
    assert gk.associations(["x", "y"], min_count=1).to_dict() == {"x": [("y", pytest.approx(ln(2)))], "y": [("x", pytest.approx(ln(2)))]}  # type: ignore[comparison-overlap]
    # c counted in a's row but nothing in its own (it stood only among a
    # file's last items): no marginal, no pair, whatever the measure.
    block[:3, :3] = [[0, 6, 2], [6, 0, 0], [0, 0, 0]]
    for measure in gk.MEASURES:
        assert [n for n, _ in gk.associations(WORDS, measure, min_count=1)["a"]] == ["b"], measure
    block[:] = 0  # rows without counts are rows without neighbours
    assert gk.associations(WORDS, min_count=1).to_dict() == {"a": [], "b": [], "c": []}
