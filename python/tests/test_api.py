"""The high-level layer against the test server: texts in, corpus files out,
counts as one object; each silent case of the bindings has its warning or
error here."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import uuid
import warnings
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

import graph_korvish as gk

pymongo = pytest.importorskip("pymongo")
np = pytest.importorskip("numpy")


@pytest.fixture
def target(server_uri: str) -> Iterator[tuple[str, str, str, Any]]:
    """(uri, db, collection, pymongo collection): a new collection, dropped
    afterwards."""
    client: Any = pymongo.MongoClient(server_uri, serverSelectionTimeoutMS=5000)
    db, name = "gk_pytest_api", "c" + uuid.uuid4().hex
    yield server_uri, db, name, client[db][name]
    client[db].drop_collection(name)
    client.close()


def stored(collection: Any) -> list[dict[str, Any]]:
    """The documents as stored, in doc_ID and block_ID order, without _id,
    with the BSON type of the numbers."""
    documents = []
    for d in collection.find({}, {"_id": 0}).sort([("doc_ID", 1), ("block_ID", 1)]):
        d = dict(d)
        d["types"] = (type(d["doc_ID"]).__name__, type(d["block_ID"]).__name__)
        documents.append(d)
    return documents


def document(doc_id: int, block_id: int, text: str, **fields: Any) -> dict[str, Any]:
    return {"doc_ID": doc_id, "block_ID": block_id, "text": text, "content_type": "text",
            "graph_status": "false", **fields, "types": ("Int64", "Int64")}


# --- load_texts ----------------------------------------------------------------


def _folder(tmp: Path) -> Path:
    (tmp / "texts" / "more").mkdir(parents=True)
    (tmp / "texts" / "b.txt").write_text("The jury\nsaid Friday.\n\n\n  An\tinvestigation  \n")
    (tmp / "texts" / "more" / "a.txt").write_bytes(b"\xef\xbb\xbfFulton County\r\n\r\nGrand Jury\r\n")
    (tmp / "texts" / "notes.md").write_text("not a text file")
    return tmp / "texts"


def _json_lines(tmp: Path) -> Path:
    path = tmp / "texts.jsonl"
    path.write_text(json.dumps({"doc_ID": 7, "text": "one\n\ntwo", "title": "T"}) + "\n\n"
                    + json.dumps({"text": "three"}) + "\n")
    return path


LOAD_CASES: dict[str, tuple[Callable[[Path], Any], dict[str, Any], list[dict[str, Any]]]] = {
    # A folder: its .txt files below it, in name order; paragraphs at blank
    # lines, their white space one blank; the byte-order mark and CR dropped.
    "folder": (_folder, {}, [
        document(1, 1, "The jury said Friday.", source="b.txt"),
        document(1, 2, "An investigation", source="b.txt"),
        document(2, 1, "Fulton County", source="more/a.txt"),
        document(2, 2, "Grand Jury", source="more/a.txt"),
    ]),
    "one file, a paragraph a line": (lambda tmp: _folder(tmp) / "b.txt", {"paragraphs": "lines"}, [
        document(1, 1, "The jury", source="b.txt"),
        document(1, 2, "said Friday.", source="b.txt"),
        document(1, 3, "An investigation", source="b.txt"),
    ]),
    "JSON lines, doc_IDs given and counted on": (_json_lines, {}, [
        document(7, 1, "one", title="T"),
        document(7, 2, "two", title="T"),
        document(8, 1, "three"),
    ]),
    "str, pairs and dicts, whole": (lambda tmp: ["a b\nc", (5, "d\n\ne"), {"text": "f", "doc_ID": 3, "lang": "en"}],
                                    {"paragraphs": "whole"}, [
        document(1, 1, "a b c"),
        document(3, 1, "f", lang="en"),
        document(5, 1, "d e"),
    ]),
}


@pytest.mark.parametrize("case", LOAD_CASES)
def test_load_texts_writes_what_the_jobs_select(target: Any, tmp_path: Path, case: str) -> None:
    uri, db, name, collection = target
    make, options, expected = LOAD_CASES[case]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = gk.load_texts(uri, db, name, make(tmp_path), **options)
    assert stored(collection) == expected
    ids = sorted({d["doc_ID"] for d in expected})
    assert result == gk.LoadResult(len(ids), len(expected), min(ids), max(ids), 0)


def test_load_texts_counts_on_from_the_collection_and_refuses_what_it_cannot_store(target: Any, tmp_path: Path) -> None:
    uri, db, name, collection = target
    assert gk.load_texts(uri, db, name, ["first"]).last_doc_id == 1
    # Added after the largest doc_ID there; replace starts again.
    assert gk.load_texts(uri, db, name, ["second", (9, "ninth"), "tenth"]) == gk.LoadResult(3, 3, 2, 10, 0)
    assert [d["doc_ID"] for d in stored(collection)] == [1, 2, 9, 10]
    assert gk.load_texts(uri, db, name, ["again"], replace=True, first_doc_id=4).first_doc_id == 4
    assert [d["text"] for d in stored(collection)] == ["again"]

    refused: list[tuple[Any, type[Exception], str]] = [
        ("The jury said", FileNotFoundError, "a str is a path"),  # never its characters
        (["x", (2, "y"), (2, "z")], ValueError, "doc_ID 2 is given twice"),
        ([(0, "x")], ValueError, "outside 1"),
        ([(2**31, "x")], ValueError, "outside 1"),
        ([(True, "x")], TypeError, "not an int"),
        ([b"bytes"], TypeError, "not bytes"),
        ([{"text": "x", "graph_status": False}], ValueError, "graph_status is set by load_texts"),
        ([{"title": "no text"}], ValueError, "needs a str 'text'"),
        (["cut\0short"], ValueError, "NUL"),
    ]
    for texts, error, words in refused:
        collection.delete_many({})
        with pytest.raises(error, match=words):
            gk.load_texts(uri, db, name, texts, first_doc_id=1, batch_size=1)
        # Only whole texts before the refused one are written.
        assert [d["text"] for d in stored(collection)] == (["x", "y"] if texts == ["x", (2, "y"), (2, "z")] else [])

    (tmp_path / "latin.txt").write_bytes(b"caf\xe9 noir")
    with pytest.raises(ValueError, match="not utf-8-sig text at byte 3"):
        gk.load_texts(uri, db, name, tmp_path / "latin.txt")
    gk.load_texts(uri, db, name, tmp_path / "latin.txt", encoding="latin-1")
    assert collection.find_one({"source": "latin.txt"})["text"] == "café noir"


def test_load_texts_warns_about_texts_without_a_word_and_says_what_a_failed_write_left(target: Any) -> None:
    uri, db, name, collection = target
    with pytest.warns(gk.GraphKorvishWarning, match="2 texts held no word and were not loaded"):
        assert gk.load_texts(uri, db, name, ["a", " \n\t", "", "b"]) == gk.LoadResult(2, 2, 1, 2, 2)
    with pytest.warns(gk.GraphKorvishWarning, match="nothing to load"):
        gk.load_texts(uri, db, name, [])

    # The server refuses a field name: the documents before it stay, and the
    # error says what they hold.
    collection.delete_many({})
    refused = {"text": "four\n\nfive", "$bad": 1}
    texts: list[Any] = ["one", "two\n\ntwo", "three", refused, "six"]
    with pytest.raises(gk.LoadError) as failed:
        gk.load_texts(uri, db, name, texts, batch_size=1)
    assert failed.value.loaded == gk.LoadResult(3, 4, 1, 3, 0)
    assert "invalid key" in str(failed.value)
    assert str(failed.value).endswith("(3 texts loaded as 4 documents (doc_ID 1 to 3) before the failure)")
    assert [d["text"] for d in stored(collection)] == ["one", "two", "two", "three"]
    # In the middle of a write too.
    collection.delete_many({})
    with pytest.raises(gk.LoadError) as failed:
        gk.load_texts(uri, db, name, texts, batch_size=6)
    assert failed.value.loaded == gk.LoadResult(3, 4, 1, 3, 0)
    assert [d["text"] for d in stored(collection)] == ["one", "two", "two", "three"]


# --- extract -------------------------------------------------------------------


def corpus_text(extraction: gk.Extraction) -> str:
    return "".join(Path(f).read_text() for f in extraction.files)


def test_extract_drops_the_bundled_stop_words_by_default_and_takes_lists_in_every_form(target: Any, tmp_path: Path) -> None:
    uri, db, name, _ = target
    gk.load_texts(uri, db, name, ["The jury said that the election was over.", "Of all the words"])
    expected = {
        None: "<doc_id=1>,[block_id=1],jury,election,<doc_id=2>,[block_id=1],words,",
        "list": "<doc_id=1>,[block_id=1],the,said,that,the,election,was,over,<doc_id=2>,[block_id=1],of,all,the,words,",
        (): "<doc_id=1>,[block_id=1],the,jury,said,that,the,election,was,over,<doc_id=2>,[block_id=1],of,all,the,words,",
    }
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = gk.extract(uri, db, name, tmp_path)
        assert corpus_text(result) == expected[None]
        assert result == gk.Extraction(str(tmp_path / "c_"), (str(tmp_path / "c_0.txt"),), 3, db, name)
        assert corpus_text(gk.extract(uri, db, name, tmp_path / "l_", stop_words=["jury"])) == expected["list"]
        assert corpus_text(gk.extract(uri, db, name, tmp_path / "n_", stop_words=())) == expected[()]

    # A file of one word a line is one item to the job: warned about, and
    # read as meant with lists_as_lines.
    lines = tmp_path / "stop.txt"
    lines.write_text("jury\nthe\n")
    with pytest.warns(gk.GraphKorvishWarning, match="stop.txt has one item a line and no comma.*lists_as_lines=True"):
        assert "jury" in corpus_text(gk.extract(uri, db, name, tmp_path / "w_", stop_words=lines))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        text = corpus_text(gk.extract(uri, db, name, tmp_path / "r_", stop_words=str(lines), lists_as_lines=True))
    assert "jury" not in text and "the" not in text.split(",") and "election" in text

    for words, error, message in [
        (["the", "a,b"], ValueError, "no list item"),
        (["ok", ""], ValueError, "no list item"),
        ([f"w{i}" for i in range(2001)], ValueError, "at most 2,000"),
        (str(tmp_path / "missing.txt"), FileNotFoundError, "missing.txt"),
    ]:
        with pytest.raises(error, match=message):
            gk.extract(uri, db, name, tmp_path / "x_", stop_words=words)
    with pytest.raises(FileNotFoundError, match="no such folder"):
        gk.extract(uri, db, name, tmp_path / "nowhere" / "c_")
    assert not list(tmp_path.glob("x_*")) and not (tmp_path / "nowhere").exists()


def _insert(documents: list[dict[str, Any]]) -> Callable[[Any], None]:
    def insert(collection: Any) -> None:
        if documents:
            collection.insert_many(documents)

    return insert


NOTHING_READ = {
    "an empty collection": (_insert([]), r"no document of \S+ matched: .*holds no document"),
    "graph_status stored as a boolean": (
        _insert([{"doc_ID": i, "block_ID": 1, "text": "jury", "content_type": "text", "graph_status": False}
                 for i in (1, 2)]),
        r'no document of \S+ matched: content_type "text", graph_status "false"; 2 text documents hold graph_status '
        r'false as a boolean, which the selection does not match: store the string "false"',
    ),
    "other documents only": (
        _insert([{"doc_ID": 1, "text": "jury", "content_type": "image", "graph_status": "false"}]),
        r'no document of \S+ matched: content_type "text", graph_status "false"$',
    ),
    "stop words only": (
        _insert([{"doc_ID": 1, "block_ID": 1, "text": "the of and", "content_type": "text", "graph_status": "false"}]),
        r'1 document of \S+ matched .* but gave no token item: their "text" field holds no token besides stop words',
    ),
}


@pytest.mark.parametrize("case", NOTHING_READ)
def test_a_run_that_writes_no_token_says_why(target: Any, tmp_path: Path, case: str) -> None:
    uri, db, name, collection = target
    fill, message = NOTHING_READ[case]
    fill(collection)
    with pytest.warns(gk.GraphKorvishWarning, match=message) as caught:
        result = gk.extract(uri, db, name, tmp_path)
    assert len(caught) == 1
    assert result.tokens == 0


# --- cooccurrence --------------------------------------------------------------


def window_counts(items: list[str], words: list[str]) -> dict[tuple[str, str], int]:
    """The graph job's counts over a file it reads whole, from its rule: each
    item against the items up to three places either side (markers take a
    place too); a word never counts for itself."""
    counts: dict[tuple[str, str], int] = {}
    for c, a in enumerate(items):
        for b in items[max(c - 3, 0) : c] + items[c + 1 : c + 4]:
            if a != b and a in words and b in words:
                counts[a, b] = counts.get((a, b), 0) + 1
    return counts


def test_cooccurrence_counts_once_labels_its_block_and_lists_every_word(lib: gk.Library, tmp_path: Path) -> None:
    # z is the least frequent token: the vocabulary's last word, which the
    # job lists only with the padding entry after it.
    items = ["x", "y", "z", "<doc_id=1>", "y", "x"] * 6 + ["x", "y"] * 3
    (tmp_path / "c_0.txt").write_text("".join(f"{i}," for i in items))
    (tmp_path / "c_1.txt").write_text("y,x,y,x,y,x,")
    counts = gk.cooccurrence(tmp_path / "c_", vocabulary_size=3)
    assert counts.words == counts.rows == ["x", "y", "z"]
    assert counts.vocabulary is not None and counts.vocabulary.counts == [18, 18, 6]
    expected = window_counts(items, counts.words)
    for pair, n in window_counts(["y", "x", "y", "x", "y", "x"], counts.words).items():
        expected[pair] = expected.get(pair, 0) + n
    block = counts.to_sparse()
    assert (block.rows, block.columns) == (counts.words, counts.words)
    assert {(block.rows[r], block.columns[k]): int(v) for (r, k), v in block.matrix.todok().items()} == expected
    assert ("z", expected["x", "z"]) in counts.neighbours("x") and expected["x", "z"] >= 5
    assert counts.neighbours("x", top=1) == [max(((w, n) for (c, w), n in expected.items() if c == "x"), key=lambda p: p[1])]

    # A second run in the process gives the same counts (the matrix is
    # cleared first); accumulate adds to what it holds, the library's rule.
    again = gk.cooccurrence(tmp_path / "c_", vocabulary_size=3)
    assert (again.to_sparse().matrix != block.matrix).nnz == 0
    doubled = gk.cooccurrence(tmp_path / "c_", vocabulary_size=3, accumulate=True)
    assert (doubled.to_sparse().matrix != 2 * block.matrix).nnz == 0

    # The graph file lists z, through the library's writer; read back, it
    # gives the listed counts (above 4) and writes the same file again.
    counts.save(tmp_path / "graph.txt")
    assert ",z," in (tmp_path / "graph.txt").read_text().split("\n")[0]
    back = gk.Cooccurrence.from_graph_file(tmp_path / "graph.txt")
    listed = block.matrix.multiply(block.matrix > 4)
    assert back.words == counts.words and (back.to_sparse().matrix != listed).nnz == 0
    back.save(tmp_path / "again.txt")
    assert (tmp_path / "again.txt").read_bytes() == (tmp_path / "graph.txt").read_bytes()
    # The matrix holds the saved counts now.
    assert int(lib.graph_matrix(3, 3)[0, 2]) == int(listed[0, 2])


def test_cooccurrence_refuses_what_the_job_cannot_count(tmp_path: Path) -> None:
    (tmp_path / "c_0.txt").write_text("<doc_id=1>,[block_id=1],")
    cases: list[tuple[Callable[[], object], type[Exception], str]] = [
        (lambda: gk.cooccurrence(tmp_path / "c_"), ValueError, "hold no token item"),
        (lambda: gk.cooccurrence(tmp_path / "none_"), FileNotFoundError, "none_0.txt"),
        (lambda: gk.cooccurrence(tmp_path / "c_", 12_000), ValueError, "from 1 to 11,999"),
        (lambda: gk.cooccurrence(tmp_path / "c_", vocabulary=["a", "b", "a"]), ValueError, "listed twice"),
        (lambda: gk.cooccurrence(tmp_path / "c_", vocabulary=["a" * 25]), ValueError, "1 to 24 bytes"),
        (lambda: gk.cooccurrence(tmp_path / "c_", vocabulary=[gk.PADDING]), ValueError, "not a vocabulary word"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message):
            call()


def test_lookups_say_why_a_word_has_no_row(tmp_path: Path) -> None:
    (tmp_path / "c_0.txt").write_text("jury,said," * 10)
    # A vocabulary file of one word a line is one word to the job.
    (tmp_path / "v.txt").write_text("jury\nsaid\n")
    with pytest.warns(gk.GraphKorvishWarning, match="v.txt has one item a line"):
        assert gk.cooccurrence(tmp_path / "c_", vocabulary=tmp_path / "v.txt").words == ["jury\nsaid\n"]
    counts = gk.cooccurrence(tmp_path / "c_", vocabulary=tmp_path / "v.txt", lists_as_lines=True)
    assert counts.neighbours("jury") == [("said", window_counts(["jury", "said"] * 10, counts.words)["jury", "said"])]
    with pytest.raises(KeyError, match="'jury' is"):
        counts.neighbours("Jury")
    with pytest.raises(KeyError, match="not a row word"):
        counts.neighbours("verdict")


def test_the_counts_of_a_graph_file_work_in_a_new_process(tmp_path: Path) -> None:
    (tmp_path / "c_0.txt").write_text("".join(f"{w}," for w in ["jury", "said", "grand", "jury", "county"] * 40))
    counts = gk.cooccurrence(tmp_path / "c_", vocabulary_size=4)
    counts.save(tmp_path / "graph.txt")
    here = gk.Cooccurrence.from_graph_file(tmp_path / "graph.txt")
    script = (
        "import json, sys, graph_korvish as gk\n"
        "c = gk.Cooccurrence.from_graph_file(sys.argv[1])\n"
        "print(json.dumps([c.neighbours('jury'), c.associations('ppmi').to_dict(), c.to_pandas().shape[0],"
        " c.to_networkx().number_of_edges()]))\n"
    )
    out = subprocess.run([sys.executable, "-c", script, str(tmp_path / "graph.txt")], capture_output=True, text=True,
                         check=True)
    neighbours, ppmi, rows, edges = json.loads(out.stdout)
    assert neighbours == [list(p) for p in here.neighbours("jury")] and neighbours
    assert ppmi == {w: [list(p) for p in pairs] for w, pairs in here.associations("ppmi").to_dict().items()}
    assert sum(len(p) for p in ppmi.values()) > 0
    assert rows == here.table().pairs() > 0 and edges == rows
    assert out.stderr == ""


# --- the package ---------------------------------------------------------------


def test_the_package_shows_its_public_names_only() -> None:
    names = dir(gk)
    assert names == sorted(gk.__all__)
    assert not {"os", "Optional", "Union", "annotations", "TYPE_CHECKING"} & set(names)
    assert all(hasattr(gk, name) for name in gk.__all__)


def test_one_word_reads_as_one_row(tmp_path: Path) -> None:
    (tmp_path / "g.txt").write_text("jury,<START>,grand,6,<END>\nj,<START>,<END>\nu,<START>,<END>\n")
    assert gk.read_graph_file(tmp_path / "g.txt", words="jury").to_dict() == {"jury": [("grand", 6)]}
