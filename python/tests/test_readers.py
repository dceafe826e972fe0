"""The readers of the files the jobs write: graph files and context tables,
corpus files, word lists. They need no optional package."""

import errno
import fcntl
import os
import re
import stat
import subprocess
import sys
import warnings
from pathlib import Path
from typing import Any, Callable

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
        # Past the 64-bit counts the tool reads.
        ("river,<START>,bank,9223372036854775808,<END>", "count 9223372036854775808 is larger than"),
        ("river,<START>,bank,7,sea,1" + "0" * 30 + ",<END>", "count 1" + "0" * 30 + " is larger than"),
        ("river,<START>,bank,00" + "9" * 5000 + ",<END>", "count 00999999999999999999...(5,002 digits) is larger"),
    ],
)
@pytest.mark.parametrize("piece", [None, 1, 2, 3, 5])
def test_a_malformed_line_names_the_file_and_the_line(
    tmp_path: Path, monkeypatch: Any, line: Any, reason: Any, piece: Any
) -> None:
    # Also with lines read in pieces of a few characters, as longer lines
    # are: a field or a line feed at every place relative to a piece's end.
    if piece:
        monkeypatch.setattr(gk._neighbours, "_PIECE", piece)
    path = tmp_path / "g.txt"
    path.write_text("sea,<START>,<END>\n" + line + "\nbank,<START>,<END>\n")
    # Kept in whole, in part, or only read through: each line is checked.
    readers = (
        gk.read_graph_file,
        lambda p: gk.read_graph_file(p, top=1),
        lambda p: gk.read_graph_file(p, words="sea"),
        lambda p: list(gk.iter_graph_file(p)),
    )
    for read in readers:
        with pytest.raises(ValueError) as failure:
            read(path)
        assert str(failure.value).startswith(f"{path}:2: ")
        assert reason in str(failure.value)


@pytest.mark.parametrize("piece", [1, 2, 3, 4, 7, 11])
def test_lines_read_in_pieces_read_as_whole_lines(tmp_path: Path, monkeypatch: Any, piece: Any) -> None:
    text = GRAPH + "caf\xe9,<START>,,3,sea,00000000000000000000042,<END>"  # the last without its line feed
    (tmp_path / "g.txt").write_bytes(text.encode("utf-8", "surrogateescape"))
    expected = list(gk.iter_graph_file(tmp_path / "g.txt"))
    expected_top = gk.read_graph_file(tmp_path / "g.txt", top=2).to_dict()
    assert expected[-1] == ("caf\xe9", [("", 3), ("sea", 42)])
    monkeypatch.setattr(gk._neighbours, "_PIECE", piece)
    assert list(gk.iter_graph_file(tmp_path / "g.txt")) == expected
    assert gk.read_graph_file(tmp_path / "g.txt", top=2).to_dict() == expected_top
    table = gk.read_graph_file(tmp_path / "g.txt")
    assert list(table.items()) == [(w, p) for w, p in expected if w != "river" or p[0][0] == "bank"]
    assert table.repeated == (4,)


def test_counts_up_to_the_largest_the_tool_reads_come_through_exactly(tmp_path: Path) -> None:
    largest = 2**63 - 1
    (tmp_path / "g.txt").write_text(f"big,<START>,a,{largest},b,0000{largest},c,5000000000000000000,d,10,<END>\n")
    expected = [("a", largest), ("b", largest), ("c", 5 * 10**18), ("d", 10)]
    assert gk.read_graph_file(tmp_path / "g.txt")["big"] == expected
    assert list(gk.iter_graph_file(tmp_path / "g.txt")) == [("big", expected)]
    pd = pytest.importorskip("pandas")
    frame = gk.read_graph_file(tmp_path / "g.txt").to_pandas()
    assert frame["count"].tolist() == [c for _, c in expected] and frame["count"].dtype == "int64"
    assert pd.api.types.is_integer_dtype(frame["count"])


MIB4 = 4 << 20
FIELDS = [
    ("x" * MIB4, True),
    ("x" * (MIB4 + 1), False),
    ("\xe9" * (MIB4 // 2), True),  # 2 bytes a character: the limit is in bytes
    ("\xe9" * (MIB4 // 2) + "x", False),
    ("\udcff" * (MIB4 + 1), False),  # bytes that are not UTF-8 count one each
]
COUNTS = [("0" * (MIB4 - 1) + "7", True), ("0" * MIB4 + "7", False)]  # leading zeros are digits too


@pytest.mark.parametrize(
    "where, field, kept",
    [("word", f, k) for f, k in FIELDS] + [("neighbour", f, k) for f, k in FIELDS] + [("count", f, k) for f, k in COUNTS],
)
def test_a_field_past_4_mib_is_refused_as_the_tool_refuses_it(tmp_path: Path, where: Any, field: Any, kept: Any) -> None:
    line, row = {
        "word": (f"{field},<START>,sea,7,<END>\n", {field: [("sea", 7)]}),
        "neighbour": (f"river,<START>,{field},7,<END>\n", {"river": [(field, 7)]}),
        "count": (f"river,<START>,sea,{field},<END>\n", {"river": [("sea", 7)]}),
    }[where]
    path = tmp_path / "g.txt"
    path.write_bytes(("sea,<START>,<END>\n" + line).encode("utf-8", "surrogateescape"))
    if kept:
        assert gk.read_graph_file(path).to_dict() == {"sea": [], **row}
        assert list(gk.iter_graph_file(path))[1:] == list(row.items())
        assert gk.read_graph_file(path, words="sea").to_dict() == {"sea": []}
        return
    for read in (gk.read_graph_file, lambda p: gk.read_graph_file(p, words="sea"), lambda p: list(gk.iter_graph_file(p))):
        with pytest.raises(ValueError, match=f"^{re.escape(str(path))}:2: .*a field longer than 4 MiB"):
            read(path)


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="AddressSanitizer's shadow memory takes any address-space limit")
def test_a_line_longer_than_the_memory_it_may_use_streams(tmp_path: Path) -> None:
    # One line of 200 MB; the child may grow by 100 MB only. A single field
    # that long is refused once it passes 4 MiB; a line of many fields is
    # read through, keeping what is asked for.
    one_field, many_fields = tmp_path / "one.txt", tmp_path / "many.txt"
    block = "y" * (1 << 20)
    with open(one_field, "w") as f:
        f.write("w,<START>,")
        for _ in range(200):
            f.write(block)
        f.write(",1,<END>\n")
    name = "n" * 1000
    pairs = "".join(f"{name}{k},{k}," for k in range(1000))  # about 1 MB
    with open(many_fields, "w") as f:
        f.write("w,<START>,")
        for _ in range(200):
            f.write(pairs)
        f.write("last,1,<END>\nsea,<START>,<END>\n")
    assert one_field.stat().st_size > 200_000_000 and many_fields.stat().st_size > 200_000_000
    script = (
        "import resource, graph_korvish as gk\n"
        "def vm():\n"
        "    return int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()\n"
        "limit = vm() + (100 << 20)\n"
        "resource.setrlimit(resource.RLIMIT_AS, (limit, limit))\n"
        "try:\n"
        f"    open({str(one_field)!r}).readline()\n"
        "    print('whole line read')\n"
        "except MemoryError:\n"
        "    pass\n"
        "for read in (gk.read_graph_file, lambda p: list(gk.iter_graph_file(p))):\n"
        "    try:\n"
        f"        read({str(one_field)!r})\n"
        "    except ValueError as e:\n"
        "        print(e)\n"
        f"print(gk.read_graph_file({str(many_fields)!r}, top=2).to_dict()['w'])\n"
        f"print(gk.read_graph_file({str(many_fields)!r}, words='sea').to_dict())\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    refused = f"{one_field}:1: not a graph file line (a field longer than 4 MiB)"
    assert result.stdout.splitlines() == [
        refused,
        refused,
        f"[('{name}0', 0), ('{name}1', 1)]",
        "{'sea': []}",
    ]


# --- corpus files ----------------------------------------------------------

CORPUS = "<doc_id=7>,[block_id=1],jury,said,[vorn_id=-2],<doc_id=x>,9lives,[block_id=],Friday,test,"


def test_corpus_items_come_with_their_kinds(tmp_path: Path) -> None:
    (tmp_path / "c_0.txt").write_text(CORPUS)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a whole file reads without a word
        items = list(gk.read_corpus_file(tmp_path / "c_0.txt"))
    assert items == [
        CorpusItem(ItemKind.DOCUMENT, "<doc_id=7>", 7),
        CorpusItem(ItemKind.BLOCK, "[block_id=1]", 1),
        CorpusItem(ItemKind.TOKEN, "jury"),
        CorpusItem(ItemKind.TOKEN, "said"),
        CorpusItem(ItemKind.LEGACY_BLOCK, "[vorn_id=-2]", -2),
        CorpusItem(ItemKind.OTHER, "<doc_id=x>"),
        CorpusItem(ItemKind.OTHER, "9lives"),
        CorpusItem(ItemKind.OTHER, "[block_id=]"),
        CorpusItem(ItemKind.TOKEN, "Friday"),
        CorpusItem(ItemKind.TOKEN, "test"),
    ]


def test_an_unfinished_last_corpus_item_is_not_counted_and_named(tmp_path: Path) -> None:
    # A writer cut short leaves bytes after the last comma: the jobs do not
    # count them, so neither does the reader, and it says so. A list the jobs
    # read as a vocabulary counts its last item with or without the comma.
    (tmp_path / "c_0.txt").write_text("jury,sa")
    (tmp_path / "c_1.txt").write_text("said,")
    with pytest.warns(gk.GraphKorvishWarning) as caught:
        items = [i.text for i in gk.iter_corpus(tmp_path / "c_", 2)]
    assert items == ["jury", "said"]
    assert [str(w.message) for w in caught] == [
        f"{tmp_path / 'c_0.txt'}: an unfinished last item (2 bytes after the last comma; "
        "its writer may have been cut short) was not counted"
    ]
    assert caught[0].filename == __file__  # it points at the caller's line
    assert list(gk.iter_list_items(tmp_path / "c_0.txt")) == ["jury", "sa"]


@pytest.mark.skipif(os.geteuid() != 0, reason="mknod needs root")
def test_a_character_device_is_refused_by_every_reader(tmp_path: Path) -> None:
    # A private node of the zero device: its bytes never end, so a reader
    # that took it would never stop.
    zero = tmp_path / "zero"
    os.mknod(zero, stat.S_IFCHR | 0o600, os.makedev(1, 5))
    readers: dict[str, Callable[[], object]] = {
        "graph file": lambda: gk.read_graph_file(zero),
        "graph lines": lambda: next(gk.iter_graph_file(zero)),
        "corpus": lambda: next(gk.read_corpus_file(zero)),
        "list": lambda: next(gk.iter_list_items(zero)),
        "word list": lambda: gk.read_word_list(zero),
    }
    for what, read in readers.items():
        with pytest.raises(OSError) as refused:
            read()
        assert refused.value.errno == errno.EINVAL, what
        assert "a character device is not read as" in str(refused.value), what
        assert refused.value.filename == str(zero), what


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
