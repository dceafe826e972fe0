"""The comparators through the binding: elements are passed as pointers the
way qsort passes them, texts as str or bytes, ranked entries as the C record
(what each comparator computes is tested in the library's own suite)."""

import ctypes
import ctypes.util
from typing import Any

import pytest

import graph_korvish
from graph_korvish import RankedEntry


def test_elements_are_passed_as_pointers(lib: graph_korvish.Library) -> None:
    # cmpfunc reads the first byte of each element; the string comparators
    # the strings their elements point to, not the pointers themselves.
    assert lib.cmpfunc(b"b", b"a") == 1
    for name in ["cstring_cmp", "myStrCmp", "cmpstr"]:
        assert getattr(lib, name)(b"same", bytes(b"same")) == 0, name
        assert getattr(lib, name)("ant", b"bee") < 0, name


def test_ranked_entries_cross_as_the_c_record(lib: graph_korvish.Library) -> None:
    assert ctypes.sizeof(RankedEntry) == 56
    assert lib.struct_cmp_by_count(RankedEntry(7, b"x"), RankedEntry(12, b"y")) == 5


def libc_qsort() -> Any:
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.qsort.restype = None
    libc.qsort.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_void_p]
    return libc.qsort


def test_comparators_sort_through_qsort(lib: graph_korvish.Library) -> None:
    qsort = libc_qsort()
    entries = (RankedEntry * 3)(RankedEntry(6, b"ant"), RankedEntry(11, b"bee"), RankedEntry(8, b"cow"))
    qsort(entries, 3, ctypes.sizeof(RankedEntry), lib.comparator("struct_cmp_by_count"))
    assert [(e.word, e.count) for e in entries] == [(b"bee", 11), (b"cow", 8), (b"ant", 6)]

    words = (ctypes.c_char_p * 4)(b"pear", b"fig", b"\xe9t\xe9", b"apple")
    qsort(words, 4, ctypes.sizeof(ctypes.c_char_p), lib.comparator("cstring_cmp"))
    assert list(words) == [b"apple", b"fig", b"pear", b"\xe9t\xe9"]


def test_only_comparators_are_handed_out_for_qsort(lib: graph_korvish.Library) -> None:
    with pytest.raises(ValueError):
        lib.comparator("setRGB")
