"""Python binding of libgraph_korvish through ctypes.

    import graph_korvish
    lib = graph_korvish.Library()        # or Library("/path/libgraph_korvish.so.1")
    lib.text_clean("Don't")              # 'dont'
    n = lib.tokenizer("The jury said")   # 3
    lib.my_tokens[:n]                    # [b'the', b'jury', b'said']

Texts may be given as str (encoded as UTF-8) or bytes. The library is not
reentrant and its tables are process-wide: every Library of one process
shares them. Call it from one thread at a time.
"""

from __future__ import annotations

import ctypes
import os
from collections.abc import Sequence
from types import SimpleNamespace
from typing import Union

from ._lib import (
    COMPARATORS,
    FUNCTIONS,
    LIBRARY_NAME,
    TABLES,
    Function,
    GraphKorvishError,
    QsortComparator,
    RankedEntry,
    bind,
    library_path,
    load,
)

__all__ = [
    "Library",
    "TextTable",
    "GraphKorvishError",
    "RankedEntry",
    "QsortComparator",
    "Function",
    "LIBRARY_NAME",
    "library_path",
]

Text = Union[str, bytes, bytearray]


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


class TextTable(Sequence):
    """An exported table of fixed-size text slots. A slot reads as the bytes
    before its first NUL; writing a slot stores the bytes and a NUL."""

    def __init__(self, array):
        self._array = array
        self.slot_size = ctypes.sizeof(array._type_)

    def __len__(self) -> int:
        return len(self._array)

    def _index(self, i: int) -> int:
        return range(len(self._array))[i]  # negative indices, IndexError

    def __getitem__(self, i):
        if isinstance(i, slice):
            return [self._array[k].value for k in range(len(self._array))[i]]
        return self._array[self._index(i)].value

    def __setitem__(self, i: int, value: Text) -> None:
        data = _c_text(value)
        if len(data) >= self.slot_size:
            raise ValueError(f"{len(data)} bytes do not fit a slot of {self.slot_size} with its NUL")
        self._array[self._index(i)].value = data

    def buffer(self) -> memoryview:
        """The whole table in place as bytes, indexed [slot, byte]."""
        return memoryview(self._array).cast("B").cast("B", (len(self._array), self.slot_size))


class Library:
    """The loaded library: its functions with their declared types, and its tables."""

    def __init__(self, path: Union[str, os.PathLike, None] = None):
        self._dll = load(path)
        self._fn = SimpleNamespace(
            **{name: bind(self._dll, name, declaration) for name, declaration in FUNCTIONS.items()}
        )
        self.my_tokens = TextTable(TABLES["my_tokens"].in_dll(self._dll, "my_tokens"))
        self.stop_words = TextTable(TABLES["stop_words"].in_dll(self._dll, "stop_words"))

    @property
    def path(self) -> str:
        return self._dll._name

    def bind(self, name: str, declaration: Function):
        """A binding of an exported function with the given declaration."""
        return bind(self._dll, name, declaration)

    # Token pipeline

    def text_clean(self, word: Text) -> str:
        """The clean token of one raw word, '' when it yields none."""
        return self._fn.text_clean(_c_text(word)).decode("ascii")

    def tokenizer(self, text: Text) -> int:
        """Splits a copy of text and fills my_tokens; returns how many slots
        hold tokens. The caller's text is left as it was."""
        buffer = ctypes.create_string_buffer(_c_text(text))
        return self._fn.tokenizer(buffer)

    def stop_words_checker(self, word: Text, n: int) -> bool:
        """Whether word equals one of the first n slots of stop_words."""
        return self._fn.stop_words_checker(_c_text(word), n) == 1

    # Sort comparators

    def cmpfunc(self, a: Text, b: Text) -> int:
        """First byte of a minus first byte of b, as signed chars."""
        return self._fn.cmpfunc(_c_text(a), _c_text(b))

    def _compare_pointed(self, fn, a: Text, b: Text) -> int:
        pa, pb = ctypes.c_char_p(_c_text(a)), ctypes.c_char_p(_c_text(b))
        return fn(ctypes.byref(pa), ctypes.byref(pb))

    def cstring_cmp(self, a: Text, b: Text) -> int:
        """strcmp of a and b, called as qsort would: with pointers to pointers."""
        return self._compare_pointed(self._fn.cstring_cmp, a, b)

    def myStrCmp(self, a: Text, b: Text) -> int:  # noqa: N802 (the exported name)
        return self._compare_pointed(self._fn.myStrCmp, a, b)

    def cmpstr(self, a: Text, b: Text) -> int:
        return self._compare_pointed(self._fn.cmpstr, a, b)

    def struct_cmp_by_count(self, a: RankedEntry, b: RankedEntry) -> int:
        """Count of b minus count of a."""
        return self._fn.struct_cmp_by_count(ctypes.byref(a), ctypes.byref(b))

    def comparator(self, name: str) -> QsortComparator:
        """An exported comparator as a C function pointer, to hand to qsort."""
        if name not in COMPARATORS:
            raise ValueError(f"{name} is not one of the comparators")
        return ctypes.cast(self._dll[name], QsortComparator)

    # Colour ramp

    def setRGB(self, value: float) -> tuple[int, int, int]:  # noqa: N802 (the exported name)
        """Red, green and blue of value on the ramp black, blue, green, red."""
        rgb = (ctypes.c_ubyte * 3)()
        self._fn.setRGB(rgb, value)
        return rgb[0], rgb[1], rgb[2]
