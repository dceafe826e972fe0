"""The library's exported tables in place: text slots (my_tokens,
stop_words, bow) and the context list (context_table), read and written
under the process-wide lock."""

from __future__ import annotations

import ctypes
from collections.abc import Sequence
from typing import Any, Optional, TypeVar, Union, cast, overload

from ._arguments import Text, _c_text
from ._lib import BOW_SLOT_SIZE, LOCK


# What a slot reads as: str for the token table, bytes for the others.
_Slot = TypeVar("_Slot", str, bytes)


class TextTable(Sequence[_Slot]):
    """An exported table of fixed-size text slots, in place.

    A slot reads as the bytes before its first NUL, writing a slot stores the
    bytes and a NUL. The token table (my_tokens) holds clean tokens, ASCII
    by construction: it reads as str, as text_clean returns, and takes only
    ASCII. The other tables hold any bytes and read as bytes. Reads and
    writes take the library's lock.
    """

    def __init__(self, array: ctypes.Array[Any], ascii_text: bool = False):
        """Args:
        array: the ctypes array of slots.
        ascii_text: slots read as str and take only ASCII.
        """
        self._array = array
        self._ascii = ascii_text
        self.slot_size = ctypes.sizeof(array._type_)

    def __len__(self) -> int:
        return len(self._array)

    def _index(self, i: int) -> int:
        return range(len(self._array))[i]  # negative indices, IndexError

    def _read(self, k: int) -> _Slot:
        value: bytes = self._array[k].value
        return cast(_Slot, value.decode("ascii") if self._ascii else value)

    @overload
    def __getitem__(self, i: int) -> _Slot: ...

    @overload
    def __getitem__(self, i: slice) -> list[_Slot]: ...

    def __getitem__(self, i: Union[int, slice]) -> Union[_Slot, list[_Slot]]:
        """The text of slot i (str for the token table, else bytes), or a
        list of them for a slice. IndexError past the table."""
        with LOCK:
            if isinstance(i, slice):
                return [self._read(k) for k in range(len(self._array))[i]]
            return self._read(self._index(i))

    def __setitem__(self, i: int, value: Text) -> None:
        """Stores value (str as UTF-8, or bytes) and a NUL in slot i.

        Raises:
            ValueError: it holds a NUL, does not fit the slot with its NUL, or
                is not ASCII for the token table.
            IndexError: i is past the table.
        """
        data = _c_text(value)
        if len(data) >= self.slot_size:
            raise ValueError(f"{len(data)} bytes do not fit a slot of {self.slot_size} with its NUL")
        if self._ascii and not data.isascii():
            raise ValueError("the token table holds ASCII text only")
        with LOCK:
            self._array[self._index(i)].value = data

    def buffer(self) -> memoryview:
        """The whole table in place as bytes, indexed [slot, byte]. A
        zero-copy view: hold LOCK while other threads may run jobs."""
        return memoryview(self._array).cast("B").cast("B", (len(self._array), self.slot_size))


class ContextTable(Sequence[Optional[int]]):
    """context_table in place. Entry i points to a slot of bow: it reads as
    that slot's number, or None for a null pointer."""

    def __init__(self, array: ctypes.Array[Any], bow: TextTable[bytes]):
        self._array = array
        self._bow = bow
        self._bow_address = ctypes.addressof(bow._array)

    def __len__(self) -> int:
        return len(self._array)

    def _slot(self, k: int) -> Optional[int]:
        address = ctypes.cast(self._array[k], ctypes.c_void_p).value
        if address is None:
            return None
        slot, offset = divmod(address - self._bow_address, BOW_SLOT_SIZE)
        if offset or not 0 <= slot < len(self._bow):
            raise ValueError(f"context_table[{k}] points outside the slots of bow")
        return slot

    @overload
    def __getitem__(self, i: int) -> Optional[int]: ...

    @overload
    def __getitem__(self, i: slice) -> list[Optional[int]]: ...

    def __getitem__(self, i: Union[int, slice]) -> Union[Optional[int], list[Optional[int]]]:
        """The bow slot number that entry i points to (None for a null
        pointer), or a list of them for a slice.

        Raises:
            ValueError: the entry points elsewhere than at a slot of bow.
            IndexError: i is past the table.
        """
        with LOCK:
            if isinstance(i, slice):
                return [self._slot(k) for k in range(len(self._array))[i]]
            return self._slot(range(len(self._array))[i])

    def words(self, n: int) -> list[Optional[bytes]]:
        """The texts of the bow slots that the first n entries point to
        (None for a null entry)."""
        with LOCK:
            return [None if slot is None else self._bow[slot] for slot in self[:n]]
