import ctypes

import pytest

from graph_korvish import Function, GraphKorvishError


def test_checked_functions_raise_for_failure_results(lib):
    # cmpfunc gives -1 and -2 for these first bytes: a stand-in for a job's
    # failure results, run through the same checked binding the jobs get.
    checked = lib.bind("cmpfunc", Function(ctypes.c_int, (ctypes.c_void_p, ctypes.c_void_p), checked=True))
    assert checked(b"b", b"a") == 1
    assert checked(b"d", b"a") == 3
    for second, result in ((b"b", -1), (b"c", -2)):
        with pytest.raises(GraphKorvishError) as failure:
            checked(b"a", second)
        assert failure.value.function == "cmpfunc"
        assert failure.value.result == result
        assert str(failure.value) == f"cmpfunc failed with result {result}"
    # The library's own binding is unchecked.
    assert lib.cmpfunc(b"a", b"b") == -1


def test_a_failure_can_say_what_it_means():
    error = GraphKorvishError("text_extract_main_handler", -1, "the URI cannot be parsed")
    assert str(error) == "text_extract_main_handler failed with result -1: the URI cannot be parsed"
    assert isinstance(error, Exception)
