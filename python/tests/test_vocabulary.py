"""The vocabulary step from Python: the library's one implementation, which
the tool's vocab command calls too."""

import fcntl
import stat
import subprocess
from pathlib import Path
from typing import Any

import pytest

import graph_korvish
import graph_korvish as gk
from conftest import job_output, tool
from graph_korvish import GraphKorvishError

CORPUS = {
    "c_0.txt": "<doc_id=1>,[block_id=1],jury,said,county,jury,",
    "c_1.txt": "[block_id=2],said,jury,election,county," + "x" * 25 + ",Jury,",
}


@pytest.fixture
def corpus(tmp_path: Path) -> Any:
    for name, text in CORPUS.items():
        (tmp_path / name).write_text(text)
    return tmp_path


def test_the_most_frequent_tokens_with_their_counts(lib: graph_korvish.Library, corpus: Any) -> None:
    vocab = lib.vocabulary(corpus / "c_", 2, 3, corpus / "v.txt")
    assert list(vocab) == [("jury", 3), ("county", 2), ("said", 2)]
    assert (vocab.words, vocab.counts) == (["jury", "county", "said"], [3, 2, 2])
    # Markers and items longer than 24 bytes are no tokens; case counts.
    assert (vocab.token_items, vocab.distinct_words) == (9, 5)
    assert (corpus / "v.txt").read_text() == "jury,county,said,"
    assert vocab.path == str(corpus / "v.txt")
    assert vocab.to_pandas().to_dict("list") == {"word": ["jury", "county", "said"], "count": [3, 2, 2]}

    # Named files, one twice; no file written without a path.
    twice = gk.vocabulary(files=[corpus / "c_1.txt", corpus / "c_1.txt"], size=10)
    assert list(twice) == [("Jury", 2), ("county", 2), ("election", 2), ("jury", 2), ("said", 2)]  # byte order
    assert twice.path is None
    assert sorted(p.name for p in corpus.iterdir()) == ["c_0.txt", "c_1.txt", "v.txt"]


def test_the_tool_and_the_package_write_the_same_vocabulary(lib: graph_korvish.Library, corpus: Any) -> None:
    listed = lib.vocabulary(corpus / "c_", 2, 4, corpus / "python.txt")
    run = subprocess.run(
        [tool("GRAPH_KORVISH_TOOL"), "vocab", "--corpus-prefix", str(corpus / "c_"), "--file-count", "2",
         "--vocabulary", str(corpus / "tool.txt"), "--words", "4"],
        capture_output=True, text=True,
    )
    assert run.returncode == 0, run.stderr
    assert (corpus / "tool.txt").read_bytes() == (corpus / "python.txt").read_bytes()
    assert run.stdout == f"4 words written to {corpus / 'tool.txt'} ({listed.token_items} token items, {listed.distinct_words} distinct words)\n"


def test_failures_raise_with_the_librarys_message_and_keep_the_earlier_file(lib: graph_korvish.Library, corpus: Any, capfd: Any) -> None:
    (corpus / "v.txt").write_text("earlier,")
    with pytest.raises(GraphKorvishError) as missing:
        lib.vocabulary(corpus / "c_", 3, 5, corpus / "v.txt")
    assert (missing.value.result, missing.value.message) == (
        -1, f"graph_korvish_vocabulary: {corpus / 'c_2.txt'}: No such file or directory")

    # A corpus file that an extraction job is writing is locked.
    with open(corpus / "c_1.txt", "a") as writer:
        fcntl.flock(writer, fcntl.LOCK_EX)
        with pytest.raises(GraphKorvishError, match="another job is writing this file"):
            lib.vocabulary(corpus / "c_", 2, 5, corpus / "v.txt")
    assert (corpus / "v.txt").read_text() == "earlier,"
    job_output(capfd)


def test_a_full_device_is_written_into_and_its_error_raised(lib: graph_korvish.Library, corpus: Any, full_device: Path, capfd: Any) -> None:
    with pytest.raises(GraphKorvishError) as unwritable:
        lib.vocabulary(corpus / "c_", 2, 5, full_device)
    assert unwritable.value.message == f"graph_korvish_vocabulary: {full_device}: No space left on device"
    assert stat.S_ISCHR(full_device.lstat().st_mode), "the device was replaced"
    assert sorted(p.name for p in full_device.parent.iterdir()) == ["full"]
    job_output(capfd)


@pytest.mark.parametrize(
    "arguments, error",
    [
        ({"prefix": "c_"}, "give prefix and file_count, or files"),
        ({"files": ["a.txt"], "prefix": "c_", "file_count": 1}, "not both"),
        ({"prefix": "c_", "file_count": -1}, "file_count -1 is negative"),
        ({"prefix": "c_", "file_count": 1, "size": -3}, "size -3 is negative"),
    ],
)
def test_arguments_that_make_no_vocabulary_are_refused(lib: graph_korvish.Library, arguments: Any, error: Any) -> None:
    with pytest.raises(ValueError, match=error):
        lib.vocabulary(**arguments)
