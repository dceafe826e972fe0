"""The library's plain functions: the token pipeline, the sort comparators,
the file-type test and the colour ramp."""

from __future__ import annotations

import ctypes
import os
from typing import Any, Optional

from ._arguments import PathText, Text, _c_path, _c_text, _int32
from ._base import LibraryBase
from ._lib import COMPARATORS, LOCK, QsortComparator, RankedEntry


class Functions(LibraryBase):
    """The token pipeline, the comparators, the file-type test and the
    colour ramp (see Library)."""

    # Token pipeline

    def text_clean(self, word: Text) -> str:
        """The clean token of one raw word.

        Args:
            word: str (as UTF-8) or bytes.

        Returns:
            2 to 14 characters a-z0-9, the first a letter, or '' when the
            word yields none (also for words longer than 14 bytes).

        Raises:
            ValueError: word holds a NUL. TypeError: it is not str or bytes.
        """
        with LOCK:
            clean: bytes = self._fn.text_clean(_c_text(word))
        return clean.decode("ascii")

    def tokenizer(self, text: Text) -> int:
        """Splits a copy of text at blanks, cleans each piece and stores the
        clean tokens in my_tokens from slot 0.

        Args:
            text: str (as UTF-8) or bytes; left as it was.

        Returns:
            The number of slots filled, at most 10,000.

        Raises:
            ValueError: text holds a NUL. TypeError: it is not str or bytes.
        """
        buffer = ctypes.create_string_buffer(_c_text(text))
        with LOCK:
            return int(self._fn.tokenizer(buffer))

    def stop_words_checker(self, word: Text, n: int) -> bool:
        """Whether word equals one of the first n slots of stop_words.

        Raises:
            ValueError, TypeError: as for text_clean. OverflowError: n does
                not fit 32 signed bits.
        """
        with LOCK:
            return bool(self._fn.stop_words_checker(_c_text(word), _int32("n", n)) == 1)

    # Sort comparators

    def cmpfunc(self, a: Text, b: Text) -> int:
        """First byte of a minus first byte of b, as signed chars."""
        with LOCK:
            return int(self._fn.cmpfunc(_c_text(a), _c_text(b)))

    def _compare_pointed(self, fn: Any, a: Text, b: Text) -> int:
        pa, pb = ctypes.c_char_p(_c_text(a)), ctypes.c_char_p(_c_text(b))
        with LOCK:
            return int(fn(ctypes.byref(pa), ctypes.byref(pb)))

    def cstring_cmp(self, a: Text, b: Text) -> int:
        """strcmp of a and b (below 0, 0, above 0), called as qsort would:
        with pointers to pointers."""
        return self._compare_pointed(self._fn.cstring_cmp, a, b)

    def myStrCmp(self, a: Text, b: Text) -> int:  # noqa: N802 (the exported name)
        """strcmp of a and b, as cstring_cmp."""
        return self._compare_pointed(self._fn.myStrCmp, a, b)

    def cmpstr(self, a: Text, b: Text) -> int:
        """strcmp of a and b, as cstring_cmp."""
        return self._compare_pointed(self._fn.cmpstr, a, b)

    def struct_cmp_by_count(self, a: RankedEntry, b: RankedEntry) -> int:
        """Count of b minus count of a: larger counts sort first."""
        with LOCK:
            return int(self._fn.struct_cmp_by_count(ctypes.byref(a), ctypes.byref(b)))

    def comparator(self, name: str) -> ctypes._CFunctionType:
        """An exported comparator as a C function pointer, to hand to qsort.

        Raises:
            ValueError: name is not one of the comparators.
        """
        if name not in COMPARATORS:
            raise ValueError(f"{name} is not one of the comparators")
        return ctypes.cast(self._dll[name], QsortComparator)


    def get_image_file_type(self, name: PathText) -> Optional[str]:
        """The file type of name: its last non-empty part between dots
        ('a.b.ras' -> 'ras'), or None when it has none."""
        with LOCK:
            result = self._fn.get_image_file_type(_c_path(name))
            return None if result is None else os.fsdecode(result)

    # Colour ramp

    def setRGB(self, value: float) -> tuple[int, int, int]:  # noqa: N802 (the exported name)
        """Red, green and blue of value on the ramp black, blue, green, red
        (0.0 black, 1.0 red; clamped outside; NaN black)."""
        rgb = (ctypes.c_ubyte * 3)()
        with LOCK:
            self._fn.setRGB(rgb, value)
        return rgb[0], rgb[1], rgb[2]
