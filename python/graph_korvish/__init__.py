"""Python binding of libgraph_korvish through ctypes.

    import graph_korvish
    lib = graph_korvish.Library()        # or Library("/path/libgraph_korvish.so.1")
    lib.text_clean("Don't")              # 'dont'
    n = lib.tokenizer("The jury said")   # 3
    lib.my_tokens[:n]                    # [b'the', b'jury', b'said']
    lib.graph_builder("out/c_", "vocab.txt", 1, 10_000_000, 2001, 2000, 2000, "graph.txt")
    lib.graph[0, 1]                      # a cell of the co-occurrence matrix

Texts may be given as str (encoded as UTF-8) or bytes, paths also as
os.PathLike. Integer arguments must fit 32 signed bits (OverflowError
otherwise; ctypes alone would cut them). A job's failure result raises
GraphKorvishError; counts come back as int. The library is not reentrant and
its tables are process-wide: every Library of one process shares them. Call
it from one thread at a time.
"""

from __future__ import annotations

import ctypes
import operator
import os
from collections.abc import Sequence
from types import SimpleNamespace
from typing import Optional, Union

from ._lib import (
    BOW_SLOT_SIZE,
    COMPARATORS,
    FUNCTIONS,
    LIBRARY_NAME,
    TABLES,
    GRAPH_COLUMNS,
    GRAPH_ROWS,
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
    "ContextTable",
    "GraphKorvishError",
    "RankedEntry",
    "QsortComparator",
    "Function",
    "LIBRARY_NAME",
    "library_path",
]

Text = Union[str, bytes, bytearray]
PathText = Union[str, bytes, os.PathLike]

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


def _int32(name: str, value) -> int:
    number = operator.index(value)  # TypeError for floats, texts, None
    if not INT32_MIN <= number <= INT32_MAX:
        raise OverflowError(f"{name} {number} does not fit a 32-bit signed integer")
    return number


def _extraction_job(name: str, doc: str):
    """A wrapper of one of the two extraction jobs that share their nine
    parameters; it returns the token count of the last corpus file."""

    def job(
        self,
        db_name: Text,
        collection_name: Text,
        append_flag: int,
        uri_string: Text,
        stop_words_path: PathText,
        corpus_prefix: PathText,
        text_key: Text = "text",
        file_number: int = 0,
        token_count: int = 0,
    ) -> int:
        return getattr(self._fn, name)(
            _c_text(db_name),
            _c_text(collection_name),
            _int32("append_flag", append_flag),
            _c_text(uri_string),
            _c_path(stop_words_path),
            _c_path(corpus_prefix),
            _c_text(text_key),
            _int32("file_number", file_number),
            _int32("token_count", token_count),
        )

    job.__name__ = job.__qualname__ = name
    job.__doc__ = doc
    return job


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


class ContextTable(Sequence):
    """context_table in place. Entry i points to a slot of bow: it reads as
    that slot's number, or None for a null pointer."""

    def __init__(self, array, bow: TextTable):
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

    def __getitem__(self, i):
        if isinstance(i, slice):
            return [self._slot(k) for k in range(len(self._array))[i]]
        return self._slot(range(len(self._array))[i])

    def words(self, n: int) -> list:
        """The texts of the bow slots that the first n entries point to."""
        return [None if slot is None else self._bow[slot] for slot in self[:n]]


class Library:
    """The loaded library: its functions with their declared types, and its tables."""

    def __init__(self, path: Union[str, os.PathLike, None] = None):
        self._dll = load(path)
        self._fn = SimpleNamespace(
            **{name: bind(self._dll, name, declaration) for name, declaration in FUNCTIONS.items()}
        )
        self.my_tokens = TextTable(TABLES["my_tokens"].in_dll(self._dll, "my_tokens"))
        self.stop_words = TextTable(TABLES["stop_words"].in_dll(self._dll, "stop_words"))
        # The tables are static in the library and take memory only where
        # written; these views copy nothing and touch nothing.
        self._graph = TABLES["graph"].in_dll(self._dll, "graph")
        if ctypes.sizeof(ctypes.c_int) != 4:
            raise OSError("the co-occurrence matrix view needs a 4-byte C int")
        self.graph = memoryview(self._graph).cast("B").cast("i", (GRAPH_ROWS, GRAPH_COLUMNS))
        self.bow = TextTable(TABLES["bow"].in_dll(self._dll, "bow"))
        self.context_table = ContextTable(TABLES["context_table"].in_dll(self._dll, "context_table"), self.bow)
        self._bow_max = TABLES["BOW_MAX"].in_dll(self._dll, "BOW_MAX")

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

    # Extraction jobs: each returns the token count of its last corpus file.

    text_extract_main_handler = _extraction_job(
        "text_extract_main_handler",
        "Text documents not yet in a graph (graph_status \"false\") into corpus files, by doc_ID.",
    )

    def text_extract_one_doc_handler(
        self,
        db_name: Text,
        collection_name: Text,
        uri_string: Text,
        stop_words_path: PathText,
        corpus_prefix: PathText,
        text_key: Text = "text",
    ) -> int:
        return self._fn.text_extract_one_doc_handler(
            _c_text(db_name),
            _c_text(collection_name),
            _c_text(uri_string),
            _c_path(stop_words_path),
            _c_path(corpus_prefix),
            _c_text(text_key),
        )

    text_extract_main_handler_old_copy_works = _extraction_job(
        "text_extract_main_handler_old_copy_works",
        "The legacy extraction; append_flag is also the start document number.",
    )

    # Co-occurrence graph: the jobs add to `graph` and write a graph file.

    def graph_builder(
        self,
        corpus_prefix: PathText,
        vocabulary_path: PathText,
        file_count: int,
        last_file_items: int,
        row_limit: int,
        column_limit: int,
        vocabulary_count: int,
        graph_path: PathText,
    ) -> None:
        self._fn.graph_builder(
            None,
            None,
            _c_path(corpus_prefix),
            _c_path(vocabulary_path),
            _int32("file_count", file_count),
            _int32("last_file_items", last_file_items),
            _int32("row_limit", row_limit),
            _int32("column_limit", column_limit),
            _int32("vocabulary_count", vocabulary_count),
            _c_path(graph_path),
        )

    def graph_builder_old_works(
        self,
        corpus_path: PathText,
        vocabulary_path: PathText,
        item_count: int,
        row_limit: int,
        column_limit: int,
        vocabulary_count: int,
        graph_path: PathText,
    ) -> None:
        self._fn.graph_builder_old_works(
            None,
            None,
            _c_path(corpus_path),
            _c_path(vocabulary_path),
            0,  # not read
            _int32("item_count", item_count),
            _int32("row_limit", row_limit),
            _int32("column_limit", column_limit),
            _int32("vocabulary_count", vocabulary_count),
            _c_path(graph_path),
        )

    def clear_graph(self, rows: int = GRAPH_ROWS, columns: int = GRAPH_COLUMNS) -> None:
        """Zeroes rows 0 .. rows-1, columns 0 .. columns-1 of `graph` (the
        jobs never clear it). Zeroing touches the memory it clears."""
        if not (0 <= rows <= GRAPH_ROWS and 0 <= columns <= GRAPH_COLUMNS):
            raise ValueError(f"the matrix has {GRAPH_ROWS} rows and {GRAPH_COLUMNS} columns")
        row_bytes = GRAPH_COLUMNS * ctypes.sizeof(ctypes.c_int32)
        for r in range(rows):
            ctypes.memset(ctypes.addressof(self._graph) + r * row_bytes, 0, columns * ctypes.sizeof(ctypes.c_int32))

    # Context table

    @property
    def BOW_MAX(self) -> int:  # noqa: N802 (the exported name)
        """Upper bound on the sample items of the context job, read at every call."""
        return self._bow_max.value

    @BOW_MAX.setter
    def BOW_MAX(self, value: int) -> None:  # noqa: N802
        self._bow_max.value = _int32("BOW_MAX", value)

    def bow_context_table_main(
        self, account_name: Text, library_name: Text, word_count: int, vocabulary_count: int
    ) -> int:
        """The sample items used: min(word_count, BOW_MAX, 10000000)."""
        word_count = _int32("word_count", word_count)
        # The job's result on success is that minimum; -1 there would read as
        # its failure result.
        if min(word_count, self.BOW_MAX, 10_000_000) == -1:
            raise ValueError("word_count or BOW_MAX of -1 makes success look like failure")
        return self._fn.bow_context_table_main(
            _c_text(account_name), _c_text(library_name), word_count, _int32("vocabulary_count", vocabulary_count)
        )

    # Raster images

    def bulk_image_handler(
        self,
        db_name: Text,
        collection_name: Text,
        uri_string: Text,
        image_folder: PathText,
        cx_threshold: int = 0,
        cy_threshold: int = 0,
    ) -> None:
        """image_folder is a plain prefix of the paths: end a folder with '/'."""
        self._fn.bulk_image_handler(
            _c_text(db_name),
            _c_text(collection_name),
            _c_text(uri_string),
            _c_path(image_folder),
            _int32("cx_threshold", cx_threshold),
            _int32("cy_threshold", cy_threshold),
        )

    def get_image_file_type(self, name: PathText) -> Optional[str]:
        """The last non-empty part of name between dots, None when it has none."""
        result = self._fn.get_image_file_type(_c_path(name))
        return None if result is None else os.fsdecode(result)

    # Colour ramp

    def setRGB(self, value: float) -> tuple[int, int, int]:  # noqa: N802 (the exported name)
        """Red, green and blue of value on the ramp black, blue, green, red."""
        rgb = (ctypes.c_ubyte * 3)()
        self._fn.setRGB(rgb, value)
        return rgb[0], rgb[1], rgb[2]
