"""ctypes declarations of libgraph_korvish, the loading of the library, the
process-wide lock and the error of a failed job.

Every exported function has one entry in FUNCTIONS with its exact result and
argument types, every exported table one entry in TABLES with its exact
shape. The wrappers call through these bindings only.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import threading
from ctypes import POINTER, c_char, c_char_p, c_float, c_int, c_int32, c_int64, c_ubyte, c_void_p
from pathlib import Path
from typing import Any, NamedTuple, Optional, Union

LIBRARY_NAME = "libgraph_korvish.so.1"
ENVIRONMENT_VARIABLE = "GRAPH_KORVISH_LIBRARY"
# The copy that the wheel's build puts beside this file.
BUNDLED_LIBRARY = Path(__file__).resolve().with_name(LIBRARY_NAME)

#: The one lock of the process around every call into the library and every
#: read or write of its tables through the wrappers. The library is not
#: reentrant and its tables are process-wide: two jobs at once would add into
#: the same matrix and lose counts. Hold it (``with graph_korvish.LOCK:``)
#: while reading a zero-copy view such as ``graph_matrix()`` when other
#: threads may run jobs. It is reentrant, so a wrapper may be called while
#: holding it.
LOCK = threading.RLock()


class Function(NamedTuple):
    """The declaration of one exported function.

    restype, argtypes: its ctypes result and argument types.
    checked: it is a job, whose failure raises GraphKorvishError.
    failures: left empty, kept for older callers: which results are failures
        and what each means the library says itself
        (graph_korvish_result_text, see Library.result_text).
    """

    restype: Any
    argtypes: tuple[Any, ...]
    checked: bool = False
    failures: tuple[Any, ...] = ()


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
    "text_extract_main_handler": Function(c_int32, _EXTRACTION_ARGUMENTS, True),
    "text_extract_one_doc_handler": Function(c_int32, (c_char_p,) * 6, True),
    "text_extract_main_handler_old_copy_works": Function(
        c_int32, _EXTRACTION_ARGUMENTS, True
    ),
    # Co-occurrence graph
    "graph_builder": Function(c_int32, _GRAPH_ARGUMENTS, True),
    "graph_builder_old_works": Function(c_int32, _GRAPH_ARGUMENTS, True),
    # Context table
    "bow_context_table_main": Function(c_int32, (c_char_p, c_char_p, c_int32, c_int32), True),
    # Raster images
    "bulk_image_handler": Function(
        c_int32, (c_char_p, c_char_p, c_char_p, c_char_p, c_int32, c_int32), True
    ),
    "get_image_file_type": Function(c_char_p, (c_char_p,)),
    # Colour ramp
    "setRGB": Function(None, (POINTER(c_ubyte), c_float)),
    # Additions: the last job's message, what a result means, the base folder, the version
    "graph_korvish_last_error": Function(c_char_p, ()),
    "graph_korvish_result_text": Function(c_char_p, (c_char_p, c_int32)),
    "graph_korvish_base_folder": Function(c_char_p, ()),
    "graph_korvish_version": Function(c_int, ()),
    "graph_korvish_last_image_counts": Function(None, (c_void_p,)),
    "graph_korvish_last_image_report": Function(None, (c_void_p,)),
    "graph_korvish_last_corpus_files": Function(None, (c_void_p,)),
    # Addition: the vocabulary step
    "graph_korvish_vocabulary": Function(
        c_int32,
        (POINTER(c_char_p), c_int32, c_int32, c_char_p, WordCallback, c_void_p, POINTER(c_int64), POINTER(c_int64)),
        True,
    ),
    "graph_korvish_vocabulary_numbered": Function(
        c_int32,
        (c_char_p, c_int32, c_int32, c_char_p, WordCallback, c_void_p, POINTER(c_int64), POINTER(c_int64)),
        True,
    ),
    # Addition: a share of a graph job's corpus files counted, blocks added
    "graph_korvish_count_corpus_files": Function(
        c_int32, (c_char_p, c_char_p) + (c_int32,) * 7, True
    ),
    "graph_korvish_count_corpus_file_part": Function(
        c_int32, (c_char_p, c_char_p) + (c_int32,) * 8, True
    ),
    "graph_korvish_job_pieces": Function(
        c_int64,
        (c_char_p, c_int32, c_int32, POINTER(c_int32), POINTER(c_int32), POINTER(c_int32), c_int64),
        True,
    ),
    "graph_korvish_share_count_part": Function(
        c_int32, (c_char_p, c_char_p) + (c_int32,) * 8, True
    ),
    "graph_korvish_share_take": Function(
        c_int64,
        (POINTER(c_int32), POINTER(c_int32), POINTER(c_int64), c_int64),
        True,
    ),
    "graph_korvish_prepare_counts": Function(
        c_int32, (c_int32, c_int32, c_int32), True
    ),
    "graph_korvish_add_counts": Function(
        c_int32,
        (POINTER(c_int32), POINTER(c_int32), POINTER(c_int64), c_int64),
        True,
    ),
}

GRAPH_ROWS, GRAPH_COLUMNS = 6000, 12000
BOW_SLOTS, BOW_SLOT_SIZE = 10_000_000, 50
CONTEXT_ENTRIES = 999_996

TABLES: dict[str, Any] = {
    "my_tokens": c_char * 100 * 10000,
    "stop_words": c_char * 100 * 2000,
    "graph": c_int32 * GRAPH_COLUMNS * GRAPH_ROWS,
    "BOW_MAX": c_int32,
    "bow": c_char * BOW_SLOT_SIZE * BOW_SLOTS,
    "context_table": POINTER(c_char) * CONTEXT_ENTRIES,
}

COMPARATORS = ("cmpfunc", "cstring_cmp", "myStrCmp", "cmpstr", "struct_cmp_by_count")

QsortComparator = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)
QsortComparator.__doc__ = "The comparators' type as a C function pointer, for qsort: int (*)(const void *, const void *)."
WordCallback.__doc__ = "graph_korvish_word_fn: void (*)(void *context, const char *word, int32_t length, int64_t count)."


class ImageReport(ctypes.Structure):
    """graph_korvish_image_report: every outcome of the last raster job
    apart, each document read counted once (not_done: the documents the job
    did not come to after a stall, -1 when not known)."""

    _fields_ = [
        (name, c_int64)
        for name in (
            "documents",
            "converted",
            "update_failed",
            "changed",
            "not_a_raster",
            "below_threshold",
            "missing",
            "wrong_size",
            "not_written",
            "refused",
            "failed",
            "update_unanswered",
            "not_done",
        )
    ]


class ImageCounts(ctypes.Structure):
    """graph_korvish_image_counts: what the last raster job did with the
    image documents it read (each counted once in documents and once in one
    of the fields after converted; update_failed counts converted documents
    whose update the server refused)."""

    _fields_ = [
        (name, c_int64)
        for name in (
            "documents",
            "converted",
            "update_failed",
            "not_a_raster",
            "below_threshold",
            "missing",
            "wrong_size",
            "not_written",
            "refused",
        )
    ]


class RankedEntry(ctypes.Structure):
    """A count followed by a 52-byte word: what struct_cmp_by_count sorts."""

    _fields_ = [("count", c_int32), ("word", c_char * 52)]


class GraphKorvishError(Exception):
    """A library job failed.

    Raised when a job returns one of its failure results, or when it reports
    a failure through the library's last error although it returns a count
    (an extraction job whose cursor failed).

    Attributes:
        function: the exported name of the job.
        result: what the job returned (a failure result, or the count of a
            job that failed on the way).
        message: the library's own message, as it printed it (lines joined
            by a line break); empty when the library gave none.
        meaning: what the failure result means, or None for a count.
    """

    def __init__(self, function: str, result: int, message: str = "", meaning: Optional[str] = None):
        self.function = function
        self.result = result
        self.message = message
        self.meaning = meaning
        text = f"{function} failed with result {result}"
        detail = message or meaning
        super().__init__(f"{text}: {detail}" if detail else text)


def library_candidates(path: Union[str, "os.PathLike[str]", None] = None) -> list[str]:
    """Where Library() looks, in order.

    Args:
        path: a library file to load; when given, the only candidate.

    Returns:
        The copy bundled in the package (when it is there), then
        $GRAPH_KORVISH_LIBRARY (when set), then the library of the system's
        search path.
    """
    if path is not None:
        return [os.fspath(path)]
    candidates = []
    if BUNDLED_LIBRARY.is_file():
        candidates.append(str(BUNDLED_LIBRARY))
    if os.environ.get(ENVIRONMENT_VARIABLE):
        candidates.append(os.environ[ENVIRONMENT_VARIABLE])
    candidates.append(ctypes.util.find_library("graph_korvish") or LIBRARY_NAME)
    return candidates


def library_path(path: Union[str, "os.PathLike[str]", None] = None) -> str:
    """The first place Library(path) tries (see library_candidates)."""
    return library_candidates(path)[0]


def load(path: Union[str, "os.PathLike[str]", None] = None) -> ctypes.CDLL:
    """Loads the first candidate that loads.

    Raises:
        OSError: none of them loads; the message names each with its reason.
    """
    reasons = []
    for name in library_candidates(path):
        try:
            return ctypes.CDLL(name)
        except OSError as e:
            reasons.append(f"{name}: {e}")
    raise OSError(
        "cannot load libgraph_korvish (" + "; ".join(reasons) + f"): pass its path, or set {ENVIRONMENT_VARIABLE}"
    )


def bind(dll: ctypes.CDLL, name: str, declaration: Function) -> Any:
    """A function object of its own with the declared types (indexing the
    library, unlike attribute access, never shares one between bindings).
    It is called as it is: no lock, no check of its result."""
    fn = dll[name]
    fn.restype = declaration.restype
    fn.argtypes = declaration.argtypes
    return fn
