"""graph-korvish load and load_texts: the same files give the same stored
documents, the same summary and the same refusals."""

from __future__ import annotations

import json
import os
import subprocess
import uuid
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

import graph_korvish as gk
from conftest import tool

pymongo = pytest.importorskip("pymongo")

# Every character Python's str.split() takes for white space, and some it
# does not (a zero-width space, a byte-order mark inside a text, a soft
# hyphen), which stay inside their words.
SPACES = "\t\v\f\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000"
NOT_SPACES = "\u200b\ufeff\xad"
# Where str.splitlines() ends a line (besides LF and CR, which the files' reading makes LF).
LINE_BREAKS = "\v\f\x1c\x1d\x1e\x85\u2028\u2029"


def _inputs(tmp: Path) -> list[Path]:
    folder = tmp / "texts"
    (folder / "a").mkdir(parents=True)
    (folder / "sub" / "deeper").mkdir(parents=True)
    # In order of the relative names' parts: a/b.txt before a-c.txt.
    (folder / "a" / "b.txt").write_text("first" + SPACES.join("abcdefghijklmnopqrstu") + "\n\n \t \nnext")
    (folder / "a-c.txt").write_bytes(b"\xef\xbb\xbfCR\r\rends\r\nand CRLF\r\n\r\nlines\n")
    (folder / "sub" / "deeper" / "z.txt").write_text("x" + NOT_SPACES.join("yz") + "\u2028\u2029line\x1cbreaks")
    (folder / "sub" / "breaks.txt").write_text("".join(f"w{i}{c}" for i, c in enumerate(LINE_BREAKS)))
    (folder / "sub" / "empty.txt").write_text(" \n\u3000\n")  # no word: skipped
    (folder / "sub" / "notes.md").write_text("not a text file")
    (folder / "sub" / "upper.TXT").write_text("not matched either")
    (folder / "link.txt").symlink_to(folder / "a" / "b.txt")
    lines = tmp / "texts.jsonl"
    records: list[Any] = [
        {"doc_ID": 40, "text": "one\r\n\r\ntwo\u2028three", "title": "T", "n": 7, "big": 2**40, "x": 1.5,
         "flags": [True, None, {"k": "v"}]},
        {"text": "counted on \ud83d\ude00", "doc_ID": None},
    ]
    lines.write_text(json.dumps(records[0]) + "\n\u00a0\n" + json.dumps(records[1], ensure_ascii=True) + "\n"
                     + '{"text": "same name", "v": 1, "v": 2}\n')
    latin = tmp / "latin.txt"
    latin.write_bytes(b"caf\xe9\xa0noir")
    return [folder, lines, latin]


@pytest.fixture
def two(server_uri: str) -> Iterator[tuple[str, str, Any, Any]]:
    """(uri, db, collection for Python, collection for the tool)."""
    client: Any = pymongo.MongoClient(server_uri, serverSelectionTimeoutMS=5000)
    db = "gk_pytest_load"
    names = ["p" + uuid.uuid4().hex, "t" + uuid.uuid4().hex]
    yield server_uri, db, client[db][names[0]], client[db][names[1]]
    for name in names:
        client[db].drop_collection(name)
    client.close()


Stored = list[tuple[str, Any, str]]  # (field, value, its type), in the document's order


def stored(collection: Any) -> list[Stored]:
    """The documents in doc_ID and block_ID order, without _id, with their
    fields' order and the BSON types of their numbers."""
    documents = []
    for d in collection.find({}, {"_id": 0}).sort([("doc_ID", 1), ("block_ID", 1)]):
        documents.append([(k, v, type(v).__name__) for k, v in d.items()])
    return documents


def field(document: Stored, name: str) -> Any:
    return next((v for k, v, _ in document if k == name), None)


def run_tool(uri: str, db: str, collection: Any, *args: str) -> subprocess.CompletedProcess[str]:
    # The driver makes a shared-memory file for its statistics named after
    # the pid, and warns when an earlier process of that pid left one: the
    # machine speaking, not the tool (the tool's own tests turn it off too).
    return subprocess.run([tool("GRAPH_KORVISH_TOOL"), "load", "--db", db, "--collection", collection.name,
                           "--uri", uri, *args], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "MONGOC_DISABLE_SHM": "1"})


@pytest.mark.parametrize("paragraphs", ["blank-lines", "lines", "whole"])
def test_the_tool_stores_what_load_texts_stores(two: Any, tmp_path: Path, paragraphs: str) -> None:
    uri, db, by_python, by_tool = two
    folder, lines, latin = _inputs(tmp_path)
    with pytest.warns(gk.GraphKorvishWarning, match="1 text held no word and was not loaded"):
        results = [gk.load_texts(uri, db, by_python.name, folder, paragraphs=paragraphs)]
    results.append(gk.load_texts(uri, db, by_python.name, lines, paragraphs=paragraphs))
    results.append(gk.load_texts(uri, db, by_python.name, latin, paragraphs=paragraphs, encoding="latin-1"))
    run = run_tool(uri, db, by_tool, "--paragraphs", paragraphs, str(folder), str(lines))
    assert run.returncode == 0, run.stderr
    assert run.stdout == f"{results[0].texts + results[1].texts} texts loaded as " \
        f"{results[0].documents + results[1].documents} documents (doc_ID 1 to {results[1].last_doc_id}), " \
        "1 without a word skipped\n"
    assert run.stderr == "graph-korvish load: warning: 1 text held no word and was not loaded\n"
    run = run_tool(uri, db, by_tool, "--paragraphs", paragraphs, "--encoding", "latin-1", str(latin))
    assert (run.returncode, run.stdout) == (0, f"{results[2]}\n"), run.stderr
    expected = stored(by_python)
    assert stored(by_tool) == expected
    # What the rules above must give, so that the two do not agree on a fault.
    texts = [field(d, "text") for d in expected]
    # Lines end at \v, \f, \x1c, \x1d, \x1e, \x85, \u2028 and \u2029 too.
    assert texts[0] == "firsta" if paragraphs == "lines" else texts[0].startswith("firsta b c d e f g h i j k l m n o p q r s t u")
    assert any("xy" + NOT_SPACES + "z" in t for t in texts)
    assert not any(c in t for t in texts for c in SPACES.replace(" ", "") + "\n\r")
    assert {"blank-lines": {"w0 w1 w2 w3 w4 w5 w6 w7"}, "whole": {"w0 w1 w2 w3 w4 w5 w6 w7"},
            "lines": {f"w{i}" for i in range(8)}}[paragraphs] <= set(texts)
    # CR and CRLF end lines: a lone CR twice is an empty line.
    assert {"blank-lines": {"CR", "ends and CRLF", "lines"}, "lines": {"CR", "ends", "and CRLF", "lines"},
            "whole": {"CR ends and CRLF lines"}}[paragraphs] <= set(texts)
    assert {field(d, "source") for d in expected} >= {"a/b.txt", "a-c.txt", "link.txt",
                                                                               "sub/deeper/z.txt", "latin.txt"}
    assert field(expected[0], "doc_ID") == 1


REFUSED: list[tuple[str, bytes, str]] = [
    ("nul.txt", b"cut\0short", "the text holds a NUL"),
    ("bom.txt", b"\xef\xbb\xbfok caf\xe9", "bom.txt: not utf-8-sig text at byte 9"),
    ("short.txt", b"ok \xe2\x82", "short.txt: not utf-8-sig text at byte 3"),
    ("surrogate.txt", b"ok \xed\xa0\x80", "surrogate.txt: not utf-8-sig text at byte 3"),
    ("twice.jsonl", b'{"text": "a", "doc_ID": 3}\n{"text": "b", "doc_ID": 3}\n', "twice.jsonl:2: doc_ID 3 is given twice"),
    ("zero.jsonl", b'{"text": "a", "doc_ID": 0}\n', "zero.jsonl:1: doc_ID 0 is outside 1 .. 2147483647"),
    ("past.jsonl", b'{"text": "a", "doc_ID": 2147483647}\n{"text": "b"}\n', "past.jsonl:2: doc_ID 2147483648 is outside"),
    ("string.jsonl", b'{"text": "a", "doc_ID": "7"}\n', "string.jsonl:1: doc_ID '7' is not an int"),
    ("reserved.jsonl", b'{"text": "a", "graph_status": "true"}\n', "reserved.jsonl:1: graph_status is set by"),
    ("no_text.jsonl", b'{"title": "a"}\n', "no_text.jsonl:1: a "),
    ("array.jsonl", b'{"text": "a"}\n[1]\n', "array.jsonl:2: not a JSON object"),
    ("broken.jsonl", b'{"text": "a"\n', "broken.jsonl:1: not a JSON object"),
]


@pytest.mark.parametrize("name, content, words", REFUSED, ids=[r[0] for r in REFUSED])
def test_the_tool_refuses_what_load_texts_refuses(two: Any, tmp_path: Path, name: str, content: bytes, words: str) -> None:
    uri, db, by_python, by_tool = two
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises((ValueError, TypeError)) as refused:
        gk.load_texts(uri, db, by_python.name, path, batch_size=1)
    assert words in str(refused.value)
    run = run_tool(uri, db, by_tool, "--batch-size", "1", str(path))
    assert run.returncode == 1, run.stderr
    assert run.stdout == ""
    assert run.stderr.startswith(f"graph-korvish load: {tmp_path}/{name}") and run.stderr.count("\n") == 1, run.stderr
    assert words in run.stderr
    # The texts before the refused one are written by both, and said.
    written = stored(by_python)
    assert stored(by_tool) == written
    ids = [int(field(d, "doc_ID")) for d in written]
    before = gk.LoadResult(len(ids), len(ids), min(ids, default=None), max(ids, default=None), 0)
    assert run.stderr.endswith(f"({before} before the failure)\n"), run.stderr


def test_the_tool_refuses_paths_and_options_before_it_touches_the_collection(two: Any, tmp_path: Path) -> None:
    uri, db, _, by_tool = two
    by_tool.insert_one({"doc_ID": 1, "text": "kept"})
    for args, status, words in [
        (["--replace", str(tmp_path / "missing")], 1, "missing: no file or folder of that name"),
        (["--replace", "--first-doc-id", "0", str(tmp_path)], 2, "--first-doc-id"),
        (["--replace", "--paragraphs", "pages", str(tmp_path)], 2, "--paragraphs pages"),
        (["--replace", "--encoding", "cp1252", str(tmp_path)], 2, "--encoding cp1252"),
        (["--replace", "--batch-size", "0", str(tmp_path)], 2, "--batch-size"),
    ]:
        run = run_tool(uri, db, by_tool, *args)
        assert (run.returncode, run.stdout) == (status, ""), run.stderr
        assert words in run.stderr and run.stderr.count("\n") == 1, run.stderr
        assert [d["text"] for d in by_tool.find()] == ["kept"]
    with pytest.raises(FileNotFoundError):
        gk.load_texts(uri, db, by_tool.name, tmp_path / "missing", replace=True)
    with pytest.raises(ValueError, match="outside 1"):
        gk.load_texts(uri, db, by_tool.name, tmp_path, replace=True, first_doc_id=0)
    assert [d["text"] for d in by_tool.find()] == ["kept"]
    # An empty folder: nothing to load, said as load_texts says it.
    run = run_tool(uri, db, by_tool, str(tmp_path))
    assert (run.returncode, run.stdout) == (0, "no text loaded\n")
    assert run.stderr == f"graph-korvish load: warning: nothing to load into {db}.{by_tool.name}: no text was given\n"
    assert os.listdir(tmp_path) == []
