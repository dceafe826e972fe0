import ctypes
import ctypes.util

import pytest

from graph_korvish import RankedEntry


def test_cmpfunc_compares_first_bytes_as_signed_chars(lib):
    assert lib.cmpfunc(b"b", b"a") == 1
    assert lib.cmpfunc(b"\xe9", b"a") == -120
    assert lib.cmpfunc(b"", b"a") == -97
    assert lib.cmpfunc(b"abc", b"axe") == 0


@pytest.mark.parametrize("name", ["cstring_cmp", "myStrCmp", "cmpstr"])
def test_string_comparators_compare_the_strings_pointed_to(lib, name):
    compare = getattr(lib, name)
    assert compare(b"same", bytes(b"same")) == 0
    assert compare("ant", "bee") < 0
    assert compare("ab", "a") > 0
    assert compare(b"\xe9", b"a") > 0  # unsigned bytes, the opposite of cmpfunc


def test_struct_cmp_by_count_sorts_largest_first(lib):
    assert lib.struct_cmp_by_count(RankedEntry(7, b"x"), RankedEntry(12, b"y")) == 5
    assert lib.struct_cmp_by_count(RankedEntry(9, b"a"), RankedEntry(9, b"b")) == 0


def libc_qsort():
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.qsort.restype = None
    libc.qsort.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_void_p]
    return libc.qsort


def test_comparators_sort_through_qsort(lib):
    qsort = libc_qsort()
    entries = (RankedEntry * 3)(RankedEntry(6, b"ant"), RankedEntry(11, b"bee"), RankedEntry(8, b"cow"))
    qsort(entries, 3, ctypes.sizeof(RankedEntry), lib.comparator("struct_cmp_by_count"))
    assert [(e.word, e.count) for e in entries] == [(b"bee", 11), (b"cow", 8), (b"ant", 6)]

    words = (ctypes.c_char_p * 4)(b"pear", b"fig", b"\xe9t\xe9", b"apple")
    qsort(words, 4, ctypes.sizeof(ctypes.c_char_p), lib.comparator("cstring_cmp"))
    assert list(words) == [b"apple", b"fig", b"pear", b"\xe9t\xe9"]


def test_only_comparators_are_handed_out_for_qsort(lib):
    with pytest.raises(ValueError):
        lib.comparator("setRGB")
