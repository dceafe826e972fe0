"""What every part of Library stands on: the library loaded and bound, its
tables in place, the last error, what a result means, and the one way a job
is called (under the lock, its failure raised)."""

from __future__ import annotations

import ctypes
import os
from types import SimpleNamespace
from typing import Any, Optional, Union

from ._arguments import _int32
from ._lib import FUNCTIONS, GRAPH_COLUMNS, GRAPH_ROWS, LOCK, TABLES, Function, GraphKorvishError, bind, load
from ._neighbours import ENCODING, ERRORS
from ._tables import ContextTable, TextTable


class LibraryBase:
    """The loaded library's bindings and tables (see Library)."""

    def __init__(self, path: Union[str, "os.PathLike[str]", None] = None):
        """Loads the library.

        Args:
            path: the library file. When None: the copy bundled in the
                package, then $GRAPH_KORVISH_LIBRARY, then the system's
                libgraph_korvish.so.1, the first that loads.

        Raises:
            OSError: no candidate loads, or the library is older than this
                package (it lacks a function the package declares).
        """
        self._dll = load(path)
        try:
            self._fn = SimpleNamespace(
                **{name: bind(self._dll, name, declaration) for name, declaration in FUNCTIONS.items()}
            )
        except AttributeError as e:
            raise OSError(f"{self._dll._name} is not a libgraph_korvish this package can use: {e}") from None
        self.my_tokens: TextTable[str] = TextTable(TABLES["my_tokens"].in_dll(self._dll, "my_tokens"), ascii_text=True)
        self.stop_words: TextTable[bytes] = TextTable(TABLES["stop_words"].in_dll(self._dll, "stop_words"))
        # The tables are static in the library and take memory only where
        # written; these views copy nothing and touch nothing.
        self._graph = TABLES["graph"].in_dll(self._dll, "graph")
        if ctypes.sizeof(ctypes.c_int) != 4:
            raise OSError("the co-occurrence matrix view needs a 4-byte C int")
        self.graph = memoryview(self._graph).cast("B").cast("i", (GRAPH_ROWS, GRAPH_COLUMNS))
        self.bow: TextTable[bytes] = TextTable(TABLES["bow"].in_dll(self._dll, "bow"))
        self.context_table = ContextTable(TABLES["context_table"].in_dll(self._dll, "context_table"), self.bow)
        self._bow_max = TABLES["BOW_MAX"].in_dll(self._dll, "BOW_MAX")

    def __repr__(self) -> str:
        return f"<graph_korvish.Library {self.path} version {'.'.join(map(str, self.version))}>"

    @property
    def path(self) -> str:
        """The file the library was loaded from."""
        return self._dll._name

    @property
    def version(self) -> tuple[int, int, int]:
        """The loaded library's (major, minor, patch)."""
        with LOCK:
            number = self._fn.graph_korvish_version()
        return number // 10000, number // 100 % 100, number % 100

    @property
    def base_folder(self) -> str:
        """The folder under which bow_context_table_main works, as fixed when
        the loaded library was built (it ends in '/')."""
        with LOCK:
            folder: bytes = self._fn.graph_korvish_base_folder()
        return folder.decode(ENCODING, ERRORS)

    def bind(self, name: str, declaration: Function) -> Any:
        """A binding of an exported function with the given declaration,
        called as it is: no lock, no check of its result."""
        return bind(self._dll, name, declaration)

    def last_error(self) -> str:
        """The failure message of the last job called on this thread ('' after
        one that succeeded), as the library printed it."""
        with LOCK:
            message: bytes = self._fn.graph_korvish_last_error()
        return message.decode(ENCODING, ERRORS)

    def result_text(self, job: str, result: int) -> Optional[str]:
        """What the library says result means for the job of that exported
        name: a text for each failure result, None for any other result (a
        count, success) or a name that is no job."""
        with LOCK:
            text = self._fn.graph_korvish_result_text(job.encode("ascii", "replace"), _int32("result", result))
        return None if text is None else text.decode(ENCODING, ERRORS)

    def _job(self, name: str, *args: Any) -> int:
        """Calls a job under the lock; its failure result, or a failure it
        reports with a count, raises GraphKorvishError."""
        with LOCK:
            # Every job clears the last failure when it starts.
            result: int = getattr(self._fn, name)(*args)
            message = self._fn.graph_korvish_last_error().decode(ENCODING, ERRORS)
            meaning = self.result_text(name, result)
        if message or meaning is not None:
            raise GraphKorvishError(name, result, message, meaning)
        return result


    @property
    def BOW_MAX(self) -> int:  # noqa: N802 (the exported name)
        """Upper bound on the sample items of the context job, read at every
        call (initially 10,000,000). Setting it: OverflowError past 32 bits."""
        with LOCK:
            value: int = self._bow_max.value
        return value

    @BOW_MAX.setter
    def BOW_MAX(self, value: int) -> None:  # noqa: N802
        number = _int32("BOW_MAX", value)
        with LOCK:
            self._bow_max.value = number
