"""Arguments as the library takes them: texts and paths as NUL-free bytes,
integers checked against 32 signed bits (and a range) before the call."""

from __future__ import annotations

import operator
import os
from typing import Any, Union

Text = Union[str, bytes, bytearray]
PathText = Union[str, bytes, "os.PathLike[Any]"]

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1


def _as_bytes(value: Text) -> bytes:
    if isinstance(value, str):
        return value.encode("utf-8")
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    raise TypeError(f"expected str or bytes, got {type(value).__name__}")


def _c_text(value: Text) -> bytes:
    data = _as_bytes(value)
    if b"\0" in data:
        raise ValueError("text holds a NUL byte, which would cut it short")
    return data


def _c_path(value: PathText) -> bytes:
    if isinstance(value, os.PathLike):
        value = os.fspath(value)
    if isinstance(value, str):
        value = os.fsencode(value)
    return _c_text(value)


def _int32(name: str, value: Any) -> int:
    number = operator.index(value)  # TypeError for floats, texts, None
    if not INT32_MIN <= number <= INT32_MAX:
        raise OverflowError(f"{name} {number} does not fit a 32-bit signed integer")
    return number


def _within(name: str, value: Any, low: int, high: int, what: str) -> int:
    number = _int32(name, value)
    if not low <= number <= high:
        raise ValueError(f"{name} {number} is out of {what} ({low} to {high})")
    return number
