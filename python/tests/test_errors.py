"""Failed jobs raise GraphKorvishError with the library's own message and
their result; a job that succeeds after a failure raises nothing."""

import socket
from pathlib import Path
from typing import Any

import pytest

import graph_korvish
from graph_korvish import GraphKorvishError

from conftest import job_output


def failing_jobs(d: Any) -> Any:
    """(job, call, result, message) for real faults under the folder d."""
    return [
        (
            "graph_builder",
            lambda lib: lib.graph_builder(d / "c_", d / "none.txt", 1, 10, 2, 1, 1, d / "g.txt"),
            -1,
            f"graph_builder: {d / 'none.txt'}: No such file or directory",
        ),
        (
            "graph_builder_old_works",
            lambda lib: lib.graph_builder_old_works(d, d / "v.txt", 10, 2, 1, 1, d / "g.txt"),
            -1,
            f"graph_builder_old_works: {d}: Is a directory",
        ),
        (
            "bow_context_table_main",
            lambda lib: lib.bow_context_table_main("..", "lib", 14, 1),
            -1,
            'bow_context_table_main: account_name ".." is not a folder name',
        ),
        (
            "graph_korvish_vocabulary",
            lambda lib: lib.vocabulary(files=[d / "v.txt", d / "c_9.txt"], size=5),
            -1,
            f"graph_korvish_vocabulary: {d / 'c_9.txt'}: No such file or directory",
        ),
    ]


@pytest.mark.parametrize("case", range(4))
def test_a_failed_job_raises_the_librarys_message_and_keeps_its_result(lib: graph_korvish.Library, tmp_path: Path, capfd: Any, case: Any) -> None:
    (tmp_path / "v.txt").write_text("x,")
    job, call, result, message = failing_jobs(tmp_path)[case]
    with pytest.raises(GraphKorvishError) as failure:
        call(lib)
    assert (failure.value.function, failure.value.result) == (job, result)
    assert failure.value.message == message
    # The message is the line the library printed, word for word.
    assert job_output(capfd).err == message + "\n"
    assert str(failure.value) == f"{job} failed with result {result}: {message}"
    assert lib.last_error() == message


def test_a_job_that_succeeds_after_a_failure_raises_nothing(lib: graph_korvish.Library, tmp_path: Path, capfd: Any) -> None:
    (tmp_path / "v.txt").write_text("x,y,")
    (tmp_path / "c_0.txt").write_text("x,y,")
    with pytest.raises(GraphKorvishError):
        lib.graph_builder(tmp_path / "c_", tmp_path / "none.txt", 1, 10, 3, 2, 2, tmp_path / "g.txt")
    assert lib.graph_builder(tmp_path / "c_", tmp_path / "v.txt", 1, 10, 3, 2, 2, tmp_path / "g.txt") is None  # type: ignore[func-returns-value]
    assert lib.vocabulary(files=[tmp_path / "c_0.txt"], size=1).words == ["x"]
    assert lib.last_error() == ""
    job_output(capfd)


def test_the_error_names_the_meaning_of_a_result_without_a_message() -> None:
    error = GraphKorvishError("bulk_image_handler", 1, "", "the URI cannot be parsed")
    assert str(error) == "bulk_image_handler failed with result 1: the URI cannot be parsed"
    assert (error.result, error.message, error.meaning) == (1, "", "the URI cannot be parsed")


def closed_port() -> Any:
    """A loopback port that nothing listens on: bound, then let go."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


CURSOR_FAILURES = {
    "text_extract_main_handler": ("error: graph builder - database retrieval problem. ", "error: database error occurred: "),
    "text_extract_one_doc_handler": ("error: graph builder - database cursor problem. ", "error: database cursor error occurred: "),
    "text_extract_main_handler_old_copy_works": (
        "error: graph builder - error with database collection cursor! ",
        "error: graph builder - database error occurred: ",
    ),
}


@pytest.mark.parametrize("job", sorted(CURSOR_FAILURES))
def test_a_cursor_error_raises_although_the_job_returns_its_count(lib: graph_korvish.Library, tmp_path: Path, capfd: Any, job: Any) -> None:
    (tmp_path / "stop.txt").write_text("the,")
    uri = f"mongodb://127.0.0.1:{closed_port()}/?serverSelectionTimeoutMS=300"
    with pytest.raises(GraphKorvishError) as failure:
        if job == "text_extract_one_doc_handler":
            lib.text_extract_one_doc_handler("gk_pytest", "blocks", uri, tmp_path / "stop.txt", tmp_path / "c_")
        else:
            getattr(lib, job)("gk_pytest", "blocks", 0, uri, tmp_path / "stop.txt", tmp_path / "c_", "text", 0, 7)
    printed = job_output(capfd)
    out_line, err_head = CURSOR_FAILURES[job]
    # The count it returned (the start count: nothing written), and what it printed.
    assert (failure.value.function, failure.value.result, failure.value.meaning) == (
        job, 0 if job == "text_extract_one_doc_handler" else 7, None)
    assert printed.out == out_line + "\n" and printed.err.startswith(err_head)
    assert failure.value.message == printed.out + printed.err.rstrip("\n")
    assert "connection refused" in failure.value.message


def test_what_a_result_means_comes_from_the_library(lib: graph_korvish.Library) -> None:
    assert lib.result_text("bulk_image_handler", 1) == "the URI cannot be parsed"
    assert lib.result_text("graph_builder", -1) == "an input could not be read or the graph file written"
    # Success, a count that is another job's failure result, no job at all.
    assert lib.result_text("bulk_image_handler", 0) is None
    assert lib.result_text("graph_korvish_vocabulary", 1) is None
    assert lib.result_text("no_such_job", -1) is None
