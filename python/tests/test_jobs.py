"""The jobs through the binding: arguments checked before the call, failure
results raised with the job's own message beside them, counts as ints, and
the exported tables read and written in place."""

import ctypes
import os
import shutil
import subprocess
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import graph_korvish
from graph_korvish import GraphKorvishError

from conftest import job_output


EXTRACTION_BAD_URI = {
    "text_extract_main_handler": "error: graph bow_builder - problem with URI connection to database. \n",
    "text_extract_one_doc_handler": "error: graph builder - problem with URI database connection. \n",
    "text_extract_main_handler_old_copy_works": "error: graph builder - problem with URI connecting to database. \n",
}


def extract(lib: graph_korvish.Library, job: Any, uri: Any, stop_words: Any, prefix: Any) -> Any:
    if job == "text_extract_one_doc_handler":
        return lib.text_extract_one_doc_handler("gk_pytest", "blocks", uri, stop_words, prefix)
    return getattr(lib, job)("gk_pytest", "blocks", 0, uri, stop_words, prefix)


@pytest.mark.parametrize("job", sorted(EXTRACTION_BAD_URI))
def test_extraction_failure_results_raise(lib: graph_korvish.Library, job: Any, tmp_path: Path, capfd: Any) -> None:
    stop = tmp_path / "stop.txt"
    stop.write_text("the,")
    with pytest.raises(GraphKorvishError) as bad_uri:
        extract(lib, job, "not a uri", stop, tmp_path / "c_")
    assert (bad_uri.value.function, bad_uri.value.result) == (job, -1)
    assert bad_uri.value.meaning == "the URI cannot be parsed"
    assert job_output(capfd).out == EXTRACTION_BAD_URI[job]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["stop.txt"]

    missing = tmp_path / "missing.txt"
    with pytest.raises(GraphKorvishError) as no_stop_list:
        extract(lib, job, "mongodb://127.0.0.1:1/", missing, tmp_path / "c_")
    assert no_stop_list.value.result == -2
    assert job_output(capfd).err == f"error: stop-word list {missing}: No such file or directory\n"


def test_graph_failure_results_raise(lib: graph_korvish.Library, tmp_path: Path, capfd: Any) -> None:
    vocabulary, corpus = tmp_path / "v.txt", tmp_path / "c_0.txt"
    corpus.write_text("x,y,")
    with pytest.raises(GraphKorvishError) as no_vocabulary:
        lib.graph_builder(tmp_path / "c_", vocabulary, 1, 10, 2, 1, 1, tmp_path / "g.txt")
    assert (no_vocabulary.value.function, no_vocabulary.value.result) == ("graph_builder", -1)
    assert job_output(capfd).err == f"graph_builder: {vocabulary}: No such file or directory\n"

    vocabulary.write_text("x,")
    missing = tmp_path / "none.txt"
    with pytest.raises(GraphKorvishError) as no_corpus:
        lib.graph_builder_old_works(missing, vocabulary, 10, 2, 1, 1, tmp_path / "g.txt")
    assert no_corpus.value.result == -1
    assert job_output(capfd).err == f"graph_builder_old_works: {missing}: No such file or directory\n"
    assert not (tmp_path / "g.txt").exists()


def test_context_refused_name_raises(lib: graph_korvish.Library, capfd: Any) -> None:
    with pytest.raises(GraphKorvishError) as refused:
        lib.bow_context_table_main("..", "lib", 14, 1)
    assert (refused.value.function, refused.value.result) == ("bow_context_table_main", -1)
    assert job_output(capfd).err == 'bow_context_table_main: account_name ".." is not a folder name\n'


def test_raster_bad_uri_result_raises(lib: graph_korvish.Library, tmp_path: Path, capfd: Any) -> None:
    # 1 is the raster job's failure result; 0 is its only success.
    with pytest.raises(GraphKorvishError) as bad_uri:
        lib.bulk_image_handler("gk_pytest", "images", "not a uri", f"{tmp_path}/", 0, 0)
    assert (bad_uri.value.function, bad_uri.value.result) == ("bulk_image_handler", 1)
    assert job_output(capfd).err.startswith("failed to parse URI: not a uri\nerror message:")


def test_file_type(lib: graph_korvish.Library) -> None:
    assert lib.get_image_file_type("a.b.ras") == "ras"
    assert lib.get_image_file_type(Path("scan")) == "scan"
    assert lib.get_image_file_type("a..b.") == "b"
    assert lib.get_image_file_type("..") is None
    assert lib.get_image_file_type("") is None


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda lib, d: lib.graph_builder(d / "c_", d / "v.txt", 2**31, 10, 2, 1, 1, d / "g.txt"), OverflowError),
        (lambda lib, d: lib.graph_builder(d / "c_", d / "v.txt", 1, -(2**31) - 1, 2, 1, 1, d / "g.txt"), OverflowError),
        (lambda lib, d: lib.graph_builder(d / "c_", d / "v.txt", 1.0, 10, 2, 1, 1, d / "g.txt"), TypeError),
        (lambda lib, d: lib.graph_builder(d / "c_", None, 1, 10, 2, 1, 1, d / "g.txt"), TypeError),
        (lambda lib, d: lib.graph_builder(d / "c_", d / "v.txt", 1, 10, 2, 1, 1, "g\0.txt"), ValueError),
        (lambda lib, d: lib.bow_context_table_main("acc", "lib", 2**32 + 5, 1), OverflowError),
        (lambda lib, d: lib.text_extract_main_handler("db", "c", 0, "uri", d / "s", d / "c_", "text", 0, 2**31), OverflowError),
    ],
)
def test_arguments_that_c_cannot_take_are_refused_before_the_call(lib: graph_korvish.Library, tmp_path: Path, capfd: Any, call: Any, error: Any) -> None:
    # ctypes alone would cut 2**31 to a negative count without a word.
    (tmp_path / "v.txt").write_text("x,")
    (tmp_path / "c_0.txt").write_text("x,")
    with pytest.raises(error):
        call(lib, tmp_path)
    assert job_output(capfd) == ("", "")
    assert not (tmp_path / "g.txt").exists()


def test_an_ambiguous_context_result_is_refused(lib: graph_korvish.Library) -> None:
    with pytest.raises(ValueError, match="-1"):
        lib.bow_context_table_main("acc", "lib", -1, 1)


def test_graph_view_shows_the_jobs_counts_and_the_hosts_writes(lib: graph_korvish.Library, tmp_path: Path) -> None:
    lib.clear_graph(3, 3)
    vocabulary = tmp_path / "v.txt"
    vocabulary.write_text("x,y,z,")
    # x y alternating, ten items, read whole: x at 0, 2, ..., 8 sees 2 + 3 + 4 + 4 + 3 y's.
    (tmp_path / "c_0.txt").write_text("x,y," * 5)
    graph = tmp_path / "g.txt"
    assert lib.graph_builder(tmp_path / "c_", vocabulary, 1, 10_000_000, 3, 3, 3, graph) is None  # type: ignore[func-returns-value]
    assert (lib.graph[0, 1], lib.graph[1, 0], lib.graph[0, 0], lib.graph[0, 2]) == (16, 16, 0, 0)
    assert graph.read_text() == "x,<START>,y,16,<END>\ny,<START>,x,16,<END>\n"

    # The matrix is never cleared by the jobs: a second run adds.
    lib.graph_builder_old_works(tmp_path / "c_0.txt", vocabulary, 10_000_000, 3, 3, 3, graph)
    assert lib.graph[0, 1] == 32
    # The view is the library's table: what the host writes, the job reads.
    lib.graph[1, 0] = 100
    lib.graph_builder(tmp_path / "c_", vocabulary, 0, 0, 3, 3, 3, graph)
    assert graph.read_text() == "x,<START>,y,32,<END>\ny,<START>,x,100,<END>\n"
    lib.clear_graph(3, 3)
    assert lib.graph[1, 0] == 0


def test_bow_max_is_the_librarys_variable(lib: graph_korvish.Library) -> None:
    saved = lib.BOW_MAX
    assert saved == 10_000_000
    try:
        lib.BOW_MAX = 1234
        assert graph_korvish.Library(lib.path).BOW_MAX == 1234
        with pytest.raises(OverflowError):
            lib.BOW_MAX = 2**31
        assert lib.BOW_MAX == 1234
    finally:
        lib.BOW_MAX = saved


# --- with the library's base folder --------------------------------------------


@pytest.fixture
def context_folder() -> Any:
    """A temporary account under the build's base folder, where the context
    job looks; removed afterwards with the folders made for it."""
    base = os.environ.get("GRAPH_KORVISH_BASE_FOLDER")
    if not base:
        pytest.skip("GRAPH_KORVISH_BASE_FOLDER not set (run through ctest)")
    account = f"pytest-{os.getpid()}"
    folder = Path(base, "accounts", "main_accounts", account, "lib", "datasets", "ds1_core")
    created = [p for p in [*reversed(folder.parents), folder] if not p.exists()]
    try:
        folder.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        pytest.skip(f"base folder {base} cannot be written: {e}")
    try:
        yield account, folder
    finally:
        shutil.rmtree(Path(base, "accounts", "main_accounts", account), ignore_errors=True)
        for path in reversed(created):
            try:
                path.rmdir()
            except OSError:
                pass


def test_the_base_folder_is_the_loaded_librarys(lib: graph_korvish.Library) -> None:
    base = os.environ.get("GRAPH_KORVISH_BASE_FOLDER") or pytest.skip("GRAPH_KORVISH_BASE_FOLDER not set")
    assert lib.base_folder == base


def test_context_job_fills_bow_and_context_table(lib: graph_korvish.Library, context_folder: Any) -> None:
    account, folder = context_folder
    (folder / "most_common_words.txt").write_text("cat,")
    items = ["cat", "ant", "bee", "yak"] * 3 + ["cat", "ant"]
    (folder / "bow0.txt").write_text("".join(f"{w}," for w in items))
    # An earlier job's failure is not this job's.
    with pytest.raises(GraphKorvishError):
        lib.graph_builder(folder / "c_", folder / "none.txt", 1, 10, 2, 1, 1, folder / "g.txt")
    assert lib.bow_context_table_main(account, "lib", 14, 1) == 14
    # Every run counts, the one that sorts last (yak) included.
    assert (folder / "bg.txt").read_text() == "cat,<START>,ant,6,bee,5,yak,5,<END>\n"
    assert lib.bow[:14] == [w.encode() for w in items]
    # The context list: 7 ant, 6 bee, 6 yak, in strcmp order, each entry a
    # slot of bow that holds its word.
    assert lib.context_table.words(19) == [b"ant"] * 7 + [b"bee"] * 6 + [b"yak"] * 6
    assert all(slot is not None and items[slot] == lib.bow[slot].decode() for slot in lib.context_table[:19])

    saved = lib.BOW_MAX
    try:
        lib.BOW_MAX = 10
        assert lib.bow_context_table_main(account, "lib", 14, 1) == 10
    finally:
        lib.BOW_MAX = saved


# --- with the test server ------------------------------------------------------


@pytest.fixture(scope="module")
def loaded_blocks(server_uri: str, tmp_path_factory: Any) -> Any:
    """Two sample files, three paragraphs, in gk_pytest.blocks."""
    loader = os.environ.get("GRAPH_KORVISH_LOAD_SAMPLE")
    if not loader:
        pytest.skip("GRAPH_KORVISH_LOAD_SAMPLE not set (run through ctest)")
    sample = tmp_path_factory.mktemp("sample")
    (sample / "files.txt").write_text("a\nb\n")
    (sample / "a.txt").write_text("The jury said Friday\nan investigation of recent\n")
    (sample / "b.txt").write_text("Fulton County Grand Jury\n")
    subprocess.run([loader, server_uri, "gk_pytest", "blocks", str(sample)], check=True, capture_output=True)
    return server_uri


def test_extraction_returns_the_token_count_as_int(lib: graph_korvish.Library, loaded_blocks: str, tmp_path: Path, capfd: Any) -> None:
    stop = tmp_path / "stop.txt"
    stop.write_text("the,of,")
    count = lib.text_extract_main_handler("gk_pytest", "blocks", 0, loaded_blocks, stop, tmp_path / "c_")
    assert type(count) is int and count == 10
    assert (tmp_path / "c_0.txt").read_text() == (
        "<doc_id=1>,[block_id=1],jury,said,friday,[block_id=2],an,investigation,recent,"
        "<doc_id=2>,[block_id=1],fulton,county,grand,jury,"
    )
    # Appending continues the count of the file.
    assert lib.text_extract_main_handler("gk_pytest", "blocks", 1, loaded_blocks, stop, tmp_path / "c_", "text", 0, count) == 20

    assert lib.text_extract_one_doc_handler("gk_pytest", "blocks", loaded_blocks, stop, tmp_path / "s_") == 10
    assert (tmp_path / "s_bow.txt").read_text().startswith("test,")
    assert "error" not in job_output(capfd).out  # the job reports no failure


@pytest.mark.parametrize(
    "row_limit, column_limit, refused",
    [(6001, 10, "row_limit 6001"), (-1, 10, "row_limit -1"), (10, 12001, "column_limit 12001"), (10, -5, "column_limit -5")],
)
def test_limits_past_the_matrix_are_refused_not_cut(lib: graph_korvish.Library, tmp_path: Path, capfd: Any, row_limit: Any, column_limit: Any, refused: Any) -> None:
    # The library would cut them to the matrix without a word, as the tool
    # refuses them.
    (tmp_path / "v.txt").write_text("x,y,")
    (tmp_path / "c_0.txt").write_text("x,y,")
    jobs: tuple[Callable[[], None], ...] = (
        lambda: lib.graph_builder(tmp_path / "c_", tmp_path / "v.txt", 1, 10, row_limit, column_limit, 2, tmp_path / "g.txt"),
        lambda: lib.graph_builder_old_works(tmp_path / "c_0.txt", tmp_path / "v.txt", 10, row_limit, column_limit, 2, tmp_path / "g.txt"),
    )
    for job in jobs:
        with pytest.raises(ValueError, match=refused):
            job()
    assert job_output(capfd) == ("", "")
    assert not (tmp_path / "g.txt").exists()
    # The edges of the matrix are taken.
    lib.graph_builder(tmp_path / "c_", tmp_path / "v.txt", 1, 10, 6000, 12000, 2, tmp_path / "g.txt")
    lib.graph_builder(tmp_path / "c_", tmp_path / "v.txt", 1, 10, 0, 0, 2, tmp_path / "g.txt")
    assert (tmp_path / "g.txt").read_text() == ""
