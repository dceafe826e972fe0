"""The readers of the files the jobs write: graph files and context tables,
corpus files, word lists. They need no optional package."""

import fcntl
import os
import re
import subprocess
import sys
import warnings
from pathlib import Path
from typing import Any

import pytest

import graph_korvish as gk
from graph_korvish import CorpusItem, ItemKind
from graph_korvish._lists import list_items

GRAPH = (
    "river,<START>,bank,12,waterfall,7,sea,5,<END>\n"
    "sea,<START>,<END>\n"
    "bank,<START>,river,12,<END>\n"
    "river,<START>,late,99,<END>\n"
    ",<START>,<END>\n"
)


def test_a_graph_file_maps_each_word_to_its_neighbours_in_file_order(tmp_path: Path) -> None:
    (tmp_path / "g.txt").write_text(GRAPH)
    table = gk.read_graph_file(tmp_path / "g.txt")
    assert list(table) == ["river", "sea", "bank", ""]
    assert table["river"] == [("bank", 12), ("waterfall", 7), ("sea", 5)]
    assert table["sea"] == [] and "late" not in table
    # A repeated row word keeps its first line, as the tool's neighbours reads it.
    assert table.repeated == (4,)
    assert (table.value_name, table.pairs(), len(table)) == ("count", 4, 4)
    assert table.to_dict() == {
        "river": [("bank", 12), ("waterfall", 7), ("sea", 5)],
        "sea": [],
        "bank": [("river", 12)],
        "": [],
    }
    # The streaming reader gives every line, repeats included.
    assert [w for w, _ in gk.iter_graph_file(tmp_path / "g.txt")] == ["river", "sea", "bank", "river", ""]


def test_only_what_is_asked_for_is_kept(tmp_path: Path) -> None:
    (tmp_path / "g.txt").write_text(GRAPH)
    table = gk.read_graph_file(tmp_path / "g.txt", words={"river", "bank", "absent"}, top=2)
    assert table.to_dict() == {"river": [("bank", 12), ("waterfall", 7)], "bank": [("river", 12)]}
    assert gk.read_graph_file(tmp_path / "g.txt", top=0)["river"] == []
    with pytest.raises(ValueError):
        gk.read_graph_file(tmp_path / "g.txt", top=-1)


@pytest.mark.parametrize(
    "line, reason",
    [
        ("river,bank,12,<END>", "not a graph file line"),
        ("river", "not a graph file line"),
        ("", "not a graph file line"),
        ("river,<START>,bank,12,", "does not end in <END>"),
        ("river,<START>,bank,12,<END>\r", "does not end in <END>"),
        ("river,<START>,bank,<END>", "a neighbour without its count"),
        ("river,<START>,bank,twelve,<END>", "count 'twelve' is not a number"),
        ("river,<START>,bank,-3,<END>", "count '-3' is not a number"),
        ("river,<START>,bank,,<END>", "count '' is not a number"),
        ("river,<START>,bank,7,sea,,shore,5,<END>", "count '' is not a number"),
        ("river,<START>,bank,,sea,5,<END>", "count '' is not a number"),
        ("river,<START>,bank,1_2,<END>", "count '1_2' is not a number"),
        ("river,<START>,bank,\u0663,<END>", "is not a number"),
    ],
)
def test_a_malformed_line_names_the_file_and_the_line(tmp_path: Path, line: Any, reason: Any) -> None:
    path = tmp_path / "g.txt"
    path.write_text("sea,<START>,<END>\n" + line + "\nbank,<START>,<END>\n")
    for read in (gk.read_graph_file, lambda p: list(gk.iter_graph_file(p))):
        with pytest.raises(ValueError) as failure:
            read(path)
        assert str(failure.value).startswith(f"{path}:2: ")
        assert reason in str(failure.value)


def test_bytes_that_are_not_utf8_read_back_as_they_were(tmp_path: Path) -> None:
    (tmp_path / "g.txt").write_bytes(b"stra\xdfe,<START>,caf\xe9,7,<END>\n")
    table = gk.read_graph_file(tmp_path / "g.txt")
    (word,) = table
    assert os.fsencode(word) == b"stra\xdfe"
    assert os.fsencode(table[word][0][0]) == b"caf\xe9"


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="AddressSanitizer's shadow memory takes any address-space limit")
def test_the_reader_streams_a_file_larger_than_the_memory_it_may_use(tmp_path: Path) -> None:
    # About 120 MB of lines; the child may grow by 48 MB only: a reader that
    # held the file would fail, one that keeps a row of it does not.
    path = tmp_path / "big.txt"
    neighbours = "".join(f"n{k},{1000 - k}," for k in range(200))
    with open(path, "w") as f:
        for i in range(64_000):
            f.write(f"w{i},<START>,{neighbours}<END>\n")
    assert path.stat().st_size > 100_000_000
    script = (
        "import resource, graph_korvish as gk\n"
        "def vm():\n"
        "    return int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()\n"
        "limit = vm() + (48 << 20)\n"
        "resource.setrlimit(resource.RLIMIT_AS, (limit, limit))\n"
        "try:\n"
        f"    open({str(path)!r}).read()\n"
        "    print('whole file read')\n"
        "except MemoryError:\n"
        "    pass\n"
        f"table = gk.read_graph_file({str(path)!r}, words={{'w63999'}}, top=3)\n"
        "print(table.to_dict())\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "{'w63999': [('n0', 1000), ('n1', 999), ('n2', 998)]}\n"


# --- corpus files ----------------------------------------------------------

CORPUS = "<doc_id=7>,[block_id=1],jury,said,[vorn_id=-2],<doc_id=x>,9lives,[block_id=],Friday,test"


def test_corpus_items_come_with_their_kinds(tmp_path: Path) -> None:
    (tmp_path / "c_0.txt").write_text(CORPUS)
    assert list(gk.read_corpus_file(tmp_path / "c_0.txt")) == [
        CorpusItem(ItemKind.DOCUMENT, "<doc_id=7>", 7),
        CorpusItem(ItemKind.BLOCK, "[block_id=1]", 1),
        CorpusItem(ItemKind.TOKEN, "jury"),
        CorpusItem(ItemKind.TOKEN, "said"),
        CorpusItem(ItemKind.LEGACY_BLOCK, "[vorn_id=-2]", -2),
        CorpusItem(ItemKind.OTHER, "<doc_id=x>"),
        CorpusItem(ItemKind.OTHER, "9lives"),
        CorpusItem(ItemKind.OTHER, "[block_id=]"),
        CorpusItem(ItemKind.TOKEN, "Friday"),
        CorpusItem(ItemKind.TOKEN, "test"),  # a last item without its comma counts
    ]


def test_corpus_files_are_read_as_the_jobs_read_them(tmp_path: Path) -> None:
    # An empty item ends a file; numbered files follow each other; the
    # single-corpus job's files begin with its head item.
    (tmp_path / "c_0.txt").write_text("<doc_id=1>,a1,b1,,hidden,")
    (tmp_path / "c_1.txt").write_text("c1," + "x" * 3_000_000 + ",d1,")
    items = list(gk.iter_corpus(tmp_path / "c_", 2))
    assert [i.text for i in items] == ["<doc_id=1>", "a1", "b1", "c1", "x" * 3_000_000, "d1"]
    (tmp_path / "s_bow.txt").write_text("test,jury,test,")
    (tmp_path / "s_1.txt").write_text("test,said,")
    single = list(gk.iter_corpus(tmp_path / "s_", 2, single=True))
    assert [(i.kind, i.text) for i in single] == [
        (ItemKind.START, "test"),
        (ItemKind.TOKEN, "jury"),
        (ItemKind.TOKEN, "test"),
        (ItemKind.START, "test"),
        (ItemKind.TOKEN, "said"),
    ]
    assert gk.corpus_paths("p/c_", 2) == ["p/c_0.txt", "p/c_1.txt"]
    # A missing file fails when the reading comes to it.
    later = gk.iter_corpus(tmp_path / "c_", 3)
    assert len([next(later) for _ in range(6)]) == 6
    with pytest.raises(FileNotFoundError):
        next(later)


def test_a_corpus_file_being_written_is_not_read(tmp_path: Path) -> None:
    path = tmp_path / "c_0.txt"
    path.write_text("jury,")
    # An extraction job holds its corpus file locked while it writes.
    with open(path, "a") as writer:
        fcntl.flock(writer, fcntl.LOCK_EX)
        with pytest.raises(BlockingIOError, match="another job is writing this file"):
            list(gk.read_corpus_file(path))
    assert [i.text for i in gk.read_corpus_file(path)] == ["jury"]


def test_word_lists_are_read_as_the_graph_jobs_read_a_vocabulary(tmp_path: Path) -> None:
    (tmp_path / "v.txt").write_text("jury,said,,hidden,")
    assert gk.read_word_list(tmp_path / "v.txt") == ["jury", "said"]
    assert gk.read_word_list(tmp_path / "v.txt", 1) == ["jury"]
    assert gk.read_word_list(tmp_path / "v.txt", 0) == []
    (tmp_path / "one.txt").write_text("jury")
    assert gk.read_word_list(tmp_path / "one.txt") == ["jury"]


def test_without_the_analysis_extra_the_readers_work_and_converters_name_it(tmp_path: Path) -> None:
    (tmp_path / "g.txt").write_text(GRAPH)
    script = (
        "import sys\n"
        "for name in ('numpy', 'pandas', 'scipy', 'networkx'):\n"
        "    sys.modules[name] = None  # as if not installed: importing it fails\n"
        "import graph_korvish as gk\n"
        f"table = gk.read_graph_file({str(tmp_path / 'g.txt')!r})\n"
        "print(table.to_dict()['bank'])\n"
        "for convert in (table.to_pandas, table.to_networkx):\n"
        "    try:\n"
        "        convert()\n"
        "    except ImportError as e:\n"
        "        print(e)\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "[('river', 12)]",
        "NeighbourTable.to_pandas needs pandas, which is not installed: pip install 'graph_korvish[analysis]'",
        "NeighbourTable.to_networkx needs networkx, which is not installed: pip install 'graph_korvish[analysis]'",
    ]


def test_stop_words_no_token_can_equal_are_warned_about_with_their_count(tmp_path: Path) -> None:
    # Read as the job's loader reads the list: empty items and items too long
    # for a slot take no slot, so "jury" and "said" come after the 2,000th.
    full = "".join(f"w{i}," for i in range(1, 1999)) + ",," + "x" * 120 + ",The,the,jury,said,"
    cases: list[tuple[Any, list[str]]] = [
        ("the,jury,said,", []),
        ("the, jury,said ,", [r"stop.txt: 2 items begin or end with a blank \(b' jury'\)"]),
        ("The,JURY,said,", [r"stop.txt: 2 items hold capital letters \(b'The'\)"]),
        ("the,The, jury", [r"stop.txt: 1 item begin", r"stop.txt: 1 item hold capital"]),
        (full, [r"stop.txt: 1 item hold capital", r"stop.txt: 2 items past the first 2,000, which are all the job"]),
        (["the", " jury", "Said"], [r"^stop-word list: 1 item begin", r"^stop-word list: 1 item hold capital"]),
    ]
    for words, expected in cases:
        if isinstance(words, str):
            (tmp_path / "stop.txt").write_text(words)
            words = tmp_path / "stop.txt"
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            list_items(words, "stop-word list", limit=2000, stop_words=True)
        messages = [str(w.message) for w in caught if issubclass(w.category, gk.GraphKorvishWarning)]
        assert len(messages) == len(expected), (words, messages)
        for message, pattern in zip(messages, expected):
            assert re.search(pattern, message), (pattern, message)
