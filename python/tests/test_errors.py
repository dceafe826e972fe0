"""Failed jobs raise GraphKorvishError with the library's own message and
their result; a job that succeeds after a failure raises nothing."""

import pytest

from conftest import job_output
from graph_korvish import GraphKorvishError


def failing_jobs(d):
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
def test_a_failed_job_raises_the_librarys_message_and_keeps_its_result(lib, tmp_path, capfd, case):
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


def test_a_job_that_succeeds_after_a_failure_raises_nothing(lib, tmp_path, capfd):
    (tmp_path / "v.txt").write_text("x,y,")
    (tmp_path / "c_0.txt").write_text("x,y,")
    with pytest.raises(GraphKorvishError):
        lib.graph_builder(tmp_path / "c_", tmp_path / "none.txt", 1, 10, 3, 2, 2, tmp_path / "g.txt")
    assert lib.graph_builder(tmp_path / "c_", tmp_path / "v.txt", 1, 10, 3, 2, 2, tmp_path / "g.txt") is None
    assert lib.vocabulary(files=[tmp_path / "c_0.txt"], size=1).words == ["x"]
    assert lib.last_error() == ""
    job_output(capfd)


def test_the_error_names_the_meaning_of_a_result_without_a_message():
    error = GraphKorvishError("bulk_image_handler", 1, "", "the URI cannot be parsed")
    assert str(error) == "bulk_image_handler failed with result 1: the URI cannot be parsed"
    assert (error.result, error.message, error.meaning) == (1, "", "the URI cannot be parsed")
