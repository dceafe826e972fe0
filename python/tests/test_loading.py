import os

import pytest

import graph_korvish


def test_loads_from_the_environment_variable(lib):
    assert lib.path == os.environ["GRAPH_KORVISH_LIBRARY"]


def test_an_explicit_path_comes_before_the_environment(monkeypatch):
    real = os.environ["GRAPH_KORVISH_LIBRARY"]
    monkeypatch.setenv("GRAPH_KORVISH_LIBRARY", "/nonexistent/libgraph_korvish.so.1")
    assert graph_korvish.Library(real).path == real
    with pytest.raises(OSError, match="GRAPH_KORVISH_LIBRARY"):
        graph_korvish.Library()


def test_every_library_object_of_a_process_shares_the_tables(lib):
    other = graph_korvish.Library(lib.path)
    lib.stop_words[0] = "shared"
    assert other.stop_words[0] == b"shared"
    assert other.stop_words_checker("shared", 1)
