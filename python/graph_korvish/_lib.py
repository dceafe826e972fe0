"""ctypes declarations of libgraph_korvish and the loading of the library.

Every exported function has one entry in FUNCTIONS with its exact result and
argument types, every exported table one entry in TABLES with its exact
shape. The wrappers in __init__ call through these bindings only.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from ctypes import POINTER, c_char, c_char_p, c_float, c_int, c_int32, c_int64, c_ubyte, c_void_p
from typing import NamedTuple, Optional, Union

LIBRARY_NAME = "libgraph_korvish.so.1"
ENVIRONMENT_VARIABLE = "GRAPH_KORVISH_LIBRARY"


class Function(NamedTuple):
    restype: object
    argtypes: tuple
    # The result is a count or a failure result, which raises
    # GraphKorvishError instead of being returned.
    checked: bool = False
    # The failure results of a checked function, each with what it means.
    failures: tuple = ((-1, None), (-2, None))


_EXTRACTION_FAILURES = (
    (-1, "the URI cannot be parsed"),
    (-2, "the stop-word list or a corpus file could not be used"),
)
_GRAPH_FAILURES = ((-1, "an input could not be read or the graph file written"),)
_CONTEXT_FAILURES = ((-1, "a refused name, or a file that could not be read or written"),)
_RASTER_FAILURES = ((1, "the URI cannot be parsed"),)
_EXTRACTION_ARGUMENTS = (c_char_p, c_char_p, c_int32, c_char_p, c_char_p, c_char_p, c_char_p, c_int32, c_int32)
# The two leading arguments of the graph jobs are not read: any pointer, None.
_GRAPH_ARGUMENTS = (c_void_p, c_void_p, c_char_p, c_char_p, c_int32, c_int32, c_int32, c_int32, c_int32, c_char_p)


# What the vocabulary step calls for each listed word: context, the word's
# bytes and length, its count.
WordCallback = ctypes.CFUNCTYPE(None, c_void_p, POINTER(c_char), c_int32, c_int64)

# Mutable text (char *) is POINTER(c_char), so that only a writable buffer
# can be passed; read-only text (const char *) is c_char_p.
FUNCTIONS: dict[str, Function] = {
    # Token pipeline
    "text_clean": Function(c_char_p, (c_char_p,)),
    "tokenizer": Function(c_int32, (POINTER(c_char),)),
    "stop_words_checker": Function(c_int32, (c_char_p, c_int32)),
    # Sort comparators, shaped for qsort
    "cmpfunc": Function(c_int, (c_void_p, c_void_p)),
    "cstring_cmp": Function(c_int, (c_void_p, c_void_p)),
    "myStrCmp": Function(c_int, (c_void_p, c_void_p)),
    "cmpstr": Function(c_int, (c_void_p, c_void_p)),
    "struct_cmp_by_count": Function(c_int, (c_void_p, c_void_p)),
    # Extraction jobs
    "text_extract_main_handler": Function(c_int32, _EXTRACTION_ARGUMENTS, True, _EXTRACTION_FAILURES),
    "text_extract_one_doc_handler": Function(c_int32, (c_char_p,) * 6, True, _EXTRACTION_FAILURES),
    "text_extract_main_handler_old_copy_works": Function(
        c_int32, _EXTRACTION_ARGUMENTS, True, _EXTRACTION_FAILURES
    ),
    # Co-occurrence graph
    "graph_builder": Function(c_int32, _GRAPH_ARGUMENTS, True, _GRAPH_FAILURES),
    "graph_builder_old_works": Function(c_int32, _GRAPH_ARGUMENTS, True, _GRAPH_FAILURES),
    # Context table
    "bow_context_table_main": Function(c_int32, (c_char_p, c_char_p, c_int32, c_int32), True, _CONTEXT_FAILURES),
    # Raster images
    "bulk_image_handler": Function(
        c_int32, (c_char_p, c_char_p, c_char_p, c_char_p, c_int32, c_int32), True, _RASTER_FAILURES
    ),
    "get_image_file_type": Function(c_char_p, (c_char_p,)),
    # Colour ramp
    "setRGB": Function(None, (POINTER(c_ubyte), c_float)),
    # Additions: the last job's message, the version
    "graph_korvish_last_error": Function(c_char_p, ()),
    "graph_korvish_version": Function(c_int, ()),
    # Addition: the vocabulary step
    "graph_korvish_vocabulary": Function(
        c_int32,
        (POINTER(c_char_p), c_int32, c_int32, c_char_p, WordCallback, c_void_p, POINTER(c_int64), POINTER(c_int64)),
    ),
}

GRAPH_ROWS, GRAPH_COLUMNS = 6000, 12000
BOW_SLOTS, BOW_SLOT_SIZE = 10_000_000, 50
CONTEXT_ENTRIES = 999_996

TABLES: dict[str, type] = {
    "my_tokens": c_char * 100 * 10000,
    "stop_words": c_char * 100 * 2000,
    "graph": c_int32 * GRAPH_COLUMNS * GRAPH_ROWS,
    "BOW_MAX": c_int32,
    "bow": c_char * BOW_SLOT_SIZE * BOW_SLOTS,
    "context_table": POINTER(c_char) * CONTEXT_ENTRIES,
}

COMPARATORS = ("cmpfunc", "cstring_cmp", "myStrCmp", "cmpstr", "struct_cmp_by_count")

# The comparators' type as a C function pointer, for qsort.
QsortComparator = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)


class RankedEntry(ctypes.Structure):
    """A count followed by a 52-byte word: what struct_cmp_by_count sorts."""

    _fields_ = [("count", c_int32), ("word", c_char * 52)]


class GraphKorvishError(Exception):
    """A library function returned one of its failure results."""

    def __init__(self, function: str, result: int, meaning: Optional[str] = None):
        self.function = function
        self.result = result
        text = f"{function} failed with result {result}"
        super().__init__(f"{text}: {meaning}" if meaning else text)


def _result_check(failures):
    meanings = dict(failures)

    def check(result, func, _args):
        if result in meanings:
            raise GraphKorvishError(func.__name__, result, meanings[result])
        return result

    return check


def library_path(path: Union[str, os.PathLike, None] = None) -> str:
    """What to load: the path given, $GRAPH_KORVISH_LIBRARY, or the library
    from the standard search path."""
    if path is not None:
        return os.fspath(path)
    if os.environ.get(ENVIRONMENT_VARIABLE):
        return os.environ[ENVIRONMENT_VARIABLE]
    return ctypes.util.find_library("graph_korvish") or LIBRARY_NAME


def load(path: Union[str, os.PathLike, None] = None) -> ctypes.CDLL:
    name = library_path(path)
    try:
        return ctypes.CDLL(name)
    except OSError as e:
        raise OSError(
            f"cannot load {name}: {e} (pass its path, or set {ENVIRONMENT_VARIABLE})"
        ) from e


def bind(dll: ctypes.CDLL, name: str, declaration: Function):
    """A function object of its own with the declared types (indexing the
    library, unlike attribute access, never shares one between bindings)."""
    fn = dll[name]
    fn.restype = declaration.restype
    fn.argtypes = declaration.argtypes
    if declaration.checked:
        fn.errcheck = _result_check(declaration.failures)
    return fn
