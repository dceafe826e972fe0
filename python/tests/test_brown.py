"""Round trips on the Brown sample: the server, extraction, the vocabulary
step and the graph job, then the files read back against the matrix, the
tool and numpy/scipy."""

import os
import subprocess
from pathlib import Path
from types import SimpleNamespace
from typing import Any

import pytest

np = pytest.importorskip("numpy")
pymongo = pytest.importorskip("pymongo")
stats = pytest.importorskip("scipy.stats")

import graph_korvish as gk  # noqa: E402
from conftest import brown_dir, graph_file_block, load_sample, tool  # noqa: E402

STOP_WORDS = "the,of,and,to,in,that,is,was,he,for,it,with,as,his,on,be,at,by,this,had,not,are,but,from,or,"
WORDS = 2000


@pytest.fixture(scope="module")
def brown(lib: gk.Library, server_uri: str, tmp_path_factory: Any) -> Any:
    sample = brown_dir()
    db = f"gk_pytest_brown_{os.getpid()}"
    load_sample(server_uri, db, sample)
    out = tmp_path_factory.mktemp("brown")
    (out / "stop.txt").write_text(STOP_WORDS)
    try:
        tokens = lib.text_extract_main_handler(db, "blocks", 0, server_uri, out / "stop.txt", out / "c_")
    finally:
        pymongo.MongoClient(server_uri).drop_database(db)
    files = len(list(out.glob("c_*.txt")))
    vocab = lib.vocabulary(out / "c_", files, WORDS, out / "vocab.txt")
    n = len(vocab)
    lib.clear_graph(n + 1, n)
    lib.graph_builder(out / "c_", out / "vocab.txt", files, 10_000_000, n + 1, n, n, out / "graph.txt")
    # The matrix as the job left it (other tests clear it).
    matrix = gk.graph_matrix(n, n).astype(np.int64)
    yield SimpleNamespace(out=out, tokens=tokens, files=files, vocab=vocab, n=n, matrix=matrix)
    lib.clear_graph(n + 1, n)


def test_the_sample_went_through(brown: Any) -> None:
    assert brown.files == 1 and brown.tokens > 500_000
    assert brown.n == WORDS and brown.vocab.counts == sorted(brown.vocab.counts, reverse=True)
    assert not set(STOP_WORDS.split(",")) & set(brown.vocab.words)
    assert brown.matrix.sum() > 1_000_000


def test_the_graph_file_in_pandas_agrees_with_the_matrix_row_by_row(brown: Any) -> None:
    frame = gk.read_graph_file(brown.out / "graph.txt").to_pandas()
    words = brown.vocab.words
    rows = {word: group for word, group in frame.groupby("word", observed=True, sort=False)}
    assert list(frame["word"].cat.categories) == words  # one line per vocabulary word, in order
    for r, word in enumerate(words):
        # Columns 0 .. n - 2, counts above 4, the first 200 of them.
        columns = np.flatnonzero(brown.matrix[r, : brown.n - 1] > 4)[:200]
        expected = sorted(((words[k], int(brown.matrix[r, k])) for k in columns), key=lambda p: (-p[1], p[0]))
        group = rows.get(word)
        got = [] if group is None else list(zip(group["neighbour"], group["count"]))
        assert sorted(got, key=lambda p: (-p[1], p[0])) == expected, word
        assert [c for _, c in got] == sorted((c for _, c in got), reverse=True), word
        if group is not None:
            assert list(group["rank"]) == list(range(1, len(got) + 1))


def test_networkx_has_every_pair_of_the_file_and_nothing_else(brown: Any) -> None:
    table = gk.read_graph_file(brown.out / "graph.txt")
    graph = table.to_networkx()
    pairs = {(w, n): c for w, listed in gk.iter_graph_file(brown.out / "graph.txt") for n, c in listed}
    assert {(u, v): d["weight"] for u, v, d in graph.edges(data=True)} == pairs
    assert set(table) <= set(graph.nodes) and graph.is_directed()


def test_the_context_table_reads_back_as_the_tool_shows_it(lib: gk.Library, brown: Any, tmp_path: Path) -> None:
    base = os.environ.get("GRAPH_KORVISH_BASE_FOLDER") or pytest.skip("GRAPH_KORVISH_BASE_FOLDER not set")
    account = f"pytest-brown-{os.getpid()}"
    folder = os.path.join(base, "accounts", "main_accounts", account, "lib", "datasets", "ds1_core")
    try:
        os.makedirs(folder)
    except OSError as e:
        pytest.skip(f"base folder {base} cannot be written: {e}")
    try:
        os.symlink(brown.out / "vocab.txt", os.path.join(folder, "most_common_words.txt"))
        os.symlink(brown.out / "c_0.txt", os.path.join(folder, "bow0.txt"))
        lib.bow_context_table_main(account, "lib", 10_000_000, 60)
        table_path = os.path.join(folder, "bg.txt")
        table = gk.read_graph_file(table_path)
        assert list(table) == brown.vocab.words[:60]
        shown = 0
        for word in brown.vocab.words[:60:6]:
            run = subprocess.run([tool("GRAPH_KORVISH_TOOL"), "neighbours", word, "--graph", table_path],
                                 capture_output=True, text=True, check=True)
            lines = run.stdout.splitlines()
            if lines[0].startswith(f"'{word}' lists no neighbours"):
                assert table[word] == []
                continue
            assert lines[0].split() == ["rank", "word", "count"]
            rows = [line.split() for line in lines[1:]]
            assert [int(r[0]) for r in rows] == list(range(1, len(rows) + 1))
            assert [(r[1], int(r[2])) for r in rows] == table[word]
            shown += 1
        assert shown >= 5
    finally:
        import shutil

        shutil.rmtree(os.path.join(base, "accounts", "main_accounts", account), ignore_errors=True)


@pytest.mark.parametrize("measure", ["pmi", "ppmi", "npmi"])
def test_pointwise_measures_agree_with_numpy(brown: Any, measure: Any) -> None:
    table = gk.associations(brown.vocab, measure)
    c = brown.matrix
    m = c.sum(axis=1).astype(np.float64)
    n = m.sum()
    with np.errstate(divide="ignore", invalid="ignore"):
        pmi = np.log(c * n / np.outer(m, m))
        dense = {"pmi": pmi, "ppmi": np.maximum(pmi, 0), "npmi": pmi / -np.log(c / n)}[measure]
    words = brown.vocab.words
    index = {w: i for i, w in enumerate(words)}
    for r in range(0, brown.n, 37):
        got = table[words[r]]
        listed = np.flatnonzero((c[r] >= 5) & (m > 0))
        assert len(got) == min(200, len(listed))
        values = [v for _, v in got]
        assert values == sorted(values, reverse=True)
        assert values == pytest.approx([dense[r, index[w]] for w, _ in got], rel=1e-9)
        # The 200 listed are the largest of the row.
        if len(listed) > 200:
            assert values[-1] >= np.sort(dense[r, listed])[::-1][199] - 1e-12


def test_llr_agrees_with_scipy(brown: Any) -> None:
    table = gk.associations(brown.vocab, "llr", top=None)
    c = brown.matrix
    m = c.sum(axis=1)
    n = m.sum()
    index = {w: i for i, w in enumerate(brown.vocab.words)}
    checked = 0
    for r in range(0, brown.n, 61):
        for word, value in table[brown.vocab.words[r]][::15]:
            k = index[word]
            cells = np.array([[c[r, k], m[r] - c[r, k]], [m[k] - c[r, k], n - m[r] - m[k] + c[r, k]]])
            if (cells < 0).any():
                continue  # cut to 0 in the measure (the matrix's slight asymmetry)
            g, _, _, expected = stats.chi2_contingency(cells, correction=False, lambda_="log-likelihood")
            assert abs(value) == pytest.approx(g, rel=1e-6, abs=1e-9)
            assert (value < 0) == (cells[0, 0] < expected[0, 0])
            checked += 1
    assert checked > 100


def _tool_rows(text: str) -> tuple[str, list[tuple[str, str, int, float]]]:
    """The header line and the rows of the tool's associations TSV."""
    lines = text.splitlines()
    rows = [line.split("\t") for line in lines[1:]]
    return lines[0], [(w, n, int(c), float(v)) for w, n, c, v in rows]


@pytest.mark.parametrize("measure", ["ppmi", "llr"])
def test_the_tools_associations_from_the_matrix_are_the_packages(brown: Any, measure: str, tmp_path: Path) -> None:
    sparse = pytest.importorskip("scipy.sparse")
    from graph_korvish._measures import association_table

    # The tool counts the same corpus with the same vocabulary in a process
    # of its own, then measures the block its matrix holds.
    run = subprocess.run(
        [tool("GRAPH_KORVISH_TOOL"), "graph-file", "--corpus", brown.out / "c_0.txt", "--vocabulary",
         brown.out / "vocab.txt", "--graph", tmp_path / "g.txt", "--associations", tmp_path / "a.tsv",
         "--measure", measure, "--quiet"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    header, rows = _tool_rows((tmp_path / "a.tsv").read_text())
    total = int(brown.matrix.sum())
    assert header == (f"# word\tneighbour\tcount\t{measure}; marginals: the row sums of the counted matrix, "
                      f"words 1-{brown.n} against each other, N = {total}")
    table = association_table(sparse.csr_matrix(brown.matrix), brown.vocab.words, measure, 5, None)
    expected = [(w, n, c, v) for w in table for n, v in table[w]
                for c in [int(brown.matrix[brown.vocab.words.index(w), brown.vocab.words.index(n)])]]
    assert len(rows) == len(expected) > 10_000
    # The same pairs in the same order (each word's by the measure, equal
    # values in vocabulary order), with the same counts and values.
    assert [r[:3] for r in rows] == [e[:3] for e in expected]
    assert np.allclose([r[3] for r in rows], [e[3] for e in expected], rtol=1e-12, atol=0)


@pytest.mark.parametrize("measure", ["pmi", "ppmi", "npmi", "llr"])
def test_the_tools_measures_of_a_graph_file_are_the_packages(brown: Any, measure: str) -> None:
    from graph_korvish._measures import association_table

    graph = brown.out / "graph.txt"
    block, words = graph_file_block(graph)
    expected = association_table(block, words, measure, 1, None)
    run = subprocess.run([tool("GRAPH_KORVISH_TOOL"), "associations", "--graph", graph, "--measure", measure, "--quiet"],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    header, rows = _tool_rows(run.stdout)
    assert header.endswith(f"N = {int(block.sum())}")
    got: dict[str, list[tuple[str, int, float]]] = {}
    for w, n, c, v in rows:
        got.setdefault(w, []).append((n, c, v))
    assert set(got) == {w for w in expected if expected[w]}
    for w, pairs in got.items():
        values = [v for _, _, v in pairs]
        assert values == sorted(values, reverse=True), w
        want = dict(expected[w])
        assert {n for n, _, _ in pairs} == set(want), w
        for n, c, v in pairs:
            assert c == block[words.index(w), words.index(n)]
            assert v == pytest.approx(want[n], rel=1e-12, abs=1e-15), (w, n)

    # neighbours --measure shows a word's line so ranked, to six places.
    for w in brown.vocab.words[:400:40]:
        shown = subprocess.run([tool("GRAPH_KORVISH_TOOL"), "neighbours", w, "--graph", graph, "--measure", measure],
                               capture_output=True, text=True, check=True)
        assert f"{measure} from the listed counts of" in shown.stderr
        lines = shown.stdout.splitlines()
        if not expected[w]:
            assert lines == [f"'{w}' lists no neighbours that have a value of {measure} in {graph}"]
            continue
        assert lines[0].split() == ["rank", "word", "count", measure]
        table = [line.split() for line in lines[1:]]
        assert [t[1] for t in table] == [n for n, _, _ in got[w]]
        assert [float(t[3]) for t in table] == pytest.approx([v for _, _, v in got[w]], abs=5e-7)
