import ctypes
import math

import pytest


@pytest.mark.parametrize(
    "value, rgb",
    [
        (0.0, (0, 0, 0)),
        (0.25, (0, 0, 191)),
        (0.5, (0, 127, 128)),
        (0.75, (63, 192, 0)),
        (1.0, (255, 0, 0)),
        (-3.0, (0, 0, 0)),
        (1e9, (255, 0, 0)),
        (math.nan, (0, 0, 0)),
        # The value reaches the library as a float: 1/767 rounded to single
        # precision times 767 is 1, where in double precision it stays below.
        (1 / 767, (0, 0, 1)),
        (511 / 767, (0, 254, 1)),
    ],
)
def test_setRGB(lib, value, rgb):
    assert lib.setRGB(value) == rgb


def test_setRGB_takes_numbers_only(lib):
    with pytest.raises(ctypes.ArgumentError):
        lib.setRGB("0.5")
