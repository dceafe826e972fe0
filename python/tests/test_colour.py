"""setRGB through the binding: the value crosses as a C float and the three
bytes come back as a tuple (the ramp itself is tested in the library's own
suite)."""

import ctypes
from typing import Any

import pytest

import graph_korvish


def test_setRGB_passes_a_float_and_returns_three_bytes(lib: graph_korvish.Library) -> None:
    # 1/767 rounded to single precision times 767 is 1, where in double
    # precision it stays below: the value must reach the library as a float.
    assert lib.setRGB(1 / 767) == (0, 0, 1)
    assert lib.setRGB(1) == (255, 0, 0)  # an int is taken as a number too


def test_setRGB_takes_numbers_only(lib: graph_korvish.Library) -> None:
    with pytest.raises(ctypes.ArgumentError):
        lib.setRGB("0.5")  # type: ignore[arg-type]
