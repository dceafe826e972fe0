"""The loaded library: every exported function behind the process-wide lock,
with checked arguments and raised failures, and its tables in place."""

from __future__ import annotations

import ctypes
import operator
import os
from collections.abc import Callable, Sequence
from types import SimpleNamespace
from typing import TYPE_CHECKING, Any, NamedTuple, Optional, Union, overload

from ._corpus import Prefix, corpus_paths, read_word_list
from ._extras import require
from ._lib import (
    BOW_SLOT_SIZE,
    COMPARATORS,
    FUNCTIONS,
    GRAPH_COLUMNS,
    GRAPH_ROWS,
    LOCK,
    TABLES,
    Function,
    GraphKorvishError,
    ImageCounts,
    QsortComparator,
    RankedEntry,
    WordCallback,
    bind,
    load,
)
from ._measures import MEASURES_DOC, association_table
from ._neighbours import ENCODING, ERRORS, NeighbourTable

if TYPE_CHECKING:  # the analysis extra, only for the type hints
    import numpy
    import pandas
    import scipy.sparse

Text = Union[str, bytes, bytearray]
PathText = Union[str, bytes, "os.PathLike[Any]"]
#: A vocabulary for the matrix converters: a Vocabulary, a list of words, or
#: the path of a vocabulary file.
VocabularyLike = Union["Vocabulary", Sequence[str], PathText]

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


class TextTable(Sequence):
    """An exported table of fixed-size text slots, in place.

    A slot reads as the bytes before its first NUL, writing a slot stores the
    bytes and a NUL. The token table (my_tokens) holds clean tokens, ASCII
    by construction: it reads as str, as text_clean returns, and takes only
    ASCII. The other tables hold any bytes and read as bytes. Reads and
    writes take the library's lock.
    """

    def __init__(self, array: ctypes.Array, ascii_text: bool = False):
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

    def _read(self, k: int) -> Union[str, bytes]:
        value = self._array[k].value
        return value.decode("ascii") if self._ascii else value

    @overload
    def __getitem__(self, i: int) -> Union[str, bytes]: ...

    @overload
    def __getitem__(self, i: slice) -> list: ...

    def __getitem__(self, i):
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


class ContextTable(Sequence):
    """context_table in place. Entry i points to a slot of bow: it reads as
    that slot's number, or None for a null pointer."""

    def __init__(self, array: ctypes.Array, bow: TextTable):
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


class Vocabulary(Sequence):
    """The result of the vocabulary step: the most frequent token items of
    corpus files, with their counts, most frequent first (equal counts in
    byte order of the words).

    Attributes:
        words: the words, in order.
        counts: their counts.
        token_items: the token items counted in all.
        distinct_words: the distinct words among them.
        path: the vocabulary file written, or None.

    Indexing gives ``(word, count)`` pairs.
    """

    def __init__(self, words: list[str], counts: list[int], token_items: int, distinct_words: int, path: Optional[str]):
        self.words = words
        self.counts = counts
        self.token_items = token_items
        self.distinct_words = distinct_words
        self.path = path

    def __len__(self) -> int:
        return len(self.words)

    def __getitem__(self, i):
        """The pair (word, count) at i, or a list of them for a slice."""
        if isinstance(i, slice):
            return list(zip(self.words[i], self.counts[i]))
        return self.words[i], self.counts[i]

    def __repr__(self) -> str:
        return (
            f"<Vocabulary: {len(self)} words of {self.distinct_words} distinct, "
            f"{self.token_items} token items{'' if self.path is None else ', ' + self.path}>"
        )

    def to_pandas(self) -> pandas.DataFrame:
        """A DataFrame with the columns ``word`` and ``count``, in order.

        Raises:
            ImportError: pandas is not installed (the `analysis` extra).
        """
        pd = require("pandas", "Vocabulary.to_pandas")
        return pd.DataFrame({"word": self.words, "count": self.counts})


class LabelledMatrix(NamedTuple):
    """A block of the co-occurrence matrix with its words.

    matrix: a scipy.sparse.csr_matrix; cell [r, k] counts column word k in
        row word r's row.
    rows: the row words, in matrix order.
    columns: the column words, in matrix order.
    """

    matrix: scipy.sparse.csr_matrix
    rows: list[str]
    columns: list[str]


def _vocabulary_words(vocabulary: VocabularyLike) -> list[str]:
    if isinstance(vocabulary, Vocabulary):
        return list(vocabulary.words)
    if isinstance(vocabulary, (str, bytes, os.PathLike)):
        return read_word_list(vocabulary)
    words = list(vocabulary)
    if not all(isinstance(w, str) for w in words):
        raise TypeError("a vocabulary is a Vocabulary, a list of str, or the path of a vocabulary file")
    return words


def _extraction_job(name: str, summary: str) -> Callable[..., int]:
    """A wrapper of one of the two extraction jobs that share their nine
    parameters."""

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
        return self._job(
            name,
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
    job.__doc__ = f"""{summary}

        Writes the clean tokens of the selected documents, stop words
        dropped, into the corpus files ``<corpus_prefix><n>.txt`` from
        n = file_number, moving to the next file after a file's 10,000,001st
        token item.

        Args:
            db_name, collection_name: the collection to read.
            append_flag: 0 empties the first file, any other value appends.
            uri_string: the MongoDB connection URI.
            stop_words_path: the comma-terminated stop-word list.
            corpus_prefix: the start of the corpus file names.
            text_key: the document field that holds the text.
            file_number: the number of the first corpus file.
            token_count: the token items already in that file.

        Returns:
            The token count of the last corpus file written.

        Raises:
            GraphKorvishError: result -1 (the URI cannot be parsed), -2 (the
                stop-word list or a corpus file could not be used), or the
                count when the cursor failed on the way; ``message`` holds
                the library's lines.
            OverflowError: an integer does not fit 32 signed bits.
            TypeError, ValueError: a text is not str/bytes or holds a NUL.
        """
    return job


class Library:
    """The loaded libgraph_korvish: its functions and its tables.

    Every call takes the process-wide LOCK, so that threads take turns (the
    library is not reentrant; two graph jobs at once would lose counts in the
    shared matrix). Every Library of one process shares the same tables.

    Tables in place: ``my_tokens`` (str slots), ``stop_words`` and ``bow``
    (bytes slots), ``context_table`` (bow slot numbers), ``graph`` (a
    memoryview [6000, 12000] of int) and ``BOW_MAX``.
    """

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
        self.my_tokens = TextTable(TABLES["my_tokens"].in_dll(self._dll, "my_tokens"), ascii_text=True)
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

    def bind(self, name: str, declaration: Function):
        """A binding of an exported function with the given declaration,
        called as it is: no lock, no check of its result."""
        return bind(self._dll, name, declaration)

    def last_error(self) -> str:
        """The failure message of the last job called on this thread ('' after
        one that succeeded), as the library printed it."""
        with LOCK:
            return self._fn.graph_korvish_last_error().decode(ENCODING, ERRORS)

    def _job(self, name: str, *args: Any) -> int:
        """Calls a job under the lock; its failure result, or a failure it
        reports with a count, raises GraphKorvishError."""
        meanings = dict(FUNCTIONS[name].failures)
        with LOCK:
            # Every job clears the last failure when it starts.
            result = getattr(self._fn, name)(*args)
            message = self._fn.graph_korvish_last_error().decode(ENCODING, ERRORS)
        if message or result in meanings:
            raise GraphKorvishError(name, result, message, meanings.get(result))
        return result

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
            return self._fn.text_clean(_c_text(word)).decode("ascii")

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
            return self._fn.tokenizer(buffer)

    def stop_words_checker(self, word: Text, n: int) -> bool:
        """Whether word equals one of the first n slots of stop_words.

        Raises:
            ValueError, TypeError: as for text_clean. OverflowError: n does
                not fit 32 signed bits.
        """
        with LOCK:
            return self._fn.stop_words_checker(_c_text(word), _int32("n", n)) == 1

    # Sort comparators

    def cmpfunc(self, a: Text, b: Text) -> int:
        """First byte of a minus first byte of b, as signed chars."""
        with LOCK:
            return self._fn.cmpfunc(_c_text(a), _c_text(b))

    def _compare_pointed(self, fn: Any, a: Text, b: Text) -> int:
        pa, pb = ctypes.c_char_p(_c_text(a)), ctypes.c_char_p(_c_text(b))
        with LOCK:
            return fn(ctypes.byref(pa), ctypes.byref(pb))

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
            return self._fn.struct_cmp_by_count(ctypes.byref(a), ctypes.byref(b))

    def comparator(self, name: str) -> QsortComparator:
        """An exported comparator as a C function pointer, to hand to qsort.

        Raises:
            ValueError: name is not one of the comparators.
        """
        if name not in COMPARATORS:
            raise ValueError(f"{name} is not one of the comparators")
        return ctypes.cast(self._dll[name], QsortComparator)

    # Extraction jobs

    text_extract_main_handler = _extraction_job(
        "text_extract_main_handler",
        'Text documents not yet in a graph (graph_status "false", content_type "text"), by doc_ID, into '
        "corpus files with document and block markers.",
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
        """Text documents with doc_ID > 0 into one corpus without markers:
        ``<prefix>bow.txt``, then ``<prefix>1.txt``, ...; every file is
        headed by the item ``test``.

        Args:
            db_name, collection_name: the collection to read.
            uri_string: the MongoDB connection URI.
            stop_words_path: the comma-terminated stop-word list.
            corpus_prefix: the start of the corpus file names.
            text_key: the document field that holds the text.

        Returns:
            The token count of the last corpus file written.

        Raises:
            GraphKorvishError: as for text_extract_main_handler.
            TypeError, ValueError: a text is not str/bytes or holds a NUL.
        """
        return self._job(
            "text_extract_one_doc_handler",
            _c_text(db_name),
            _c_text(collection_name),
            _c_text(uri_string),
            _c_path(stop_words_path),
            _c_path(corpus_prefix),
            _c_text(text_key),
        )

    text_extract_main_handler_old_copy_works = _extraction_job(
        "text_extract_main_handler_old_copy_works",
        'The legacy extraction: documents with initialization_status "false", by doc_ID; append_flag is '
        "also the start document number, whose marker comes first; block markers from vorn_ID.",
    )

    # Vocabulary step

    def vocabulary(
        self,
        prefix: Optional[Prefix] = None,
        file_count: Optional[int] = None,
        size: int = 1000,
        path: Optional[PathText] = None,
        *,
        files: Optional[Sequence[PathText]] = None,
    ) -> Vocabulary:
        """The vocabulary step: the `size` most frequent token items of corpus
        files, most frequent first (equal counts in byte order of the words),
        as ``graph-korvish vocab`` makes it.

        Token items are items that begin with a letter and hold at most 24
        bytes; document and block markers are not counted. Each file is read
        to its end or its first empty item, as the jobs read it.

        Args:
            prefix, file_count: the corpus files ``<prefix>0.txt`` ..
                ``<prefix><file_count - 1>.txt``.
            size: how many words to list (at most).
            path: also write them there as a vocabulary file
                ``w1,w2,...,`` (written beside it and renamed over it).
            files: the corpus files by name, instead of prefix and
                file_count.

        Returns:
            A Vocabulary (words, counts, token_items, distinct_words, path).

        Raises:
            GraphKorvishError: a corpus file cannot be opened or read or is
                being written by an extraction job, or the vocabulary file
                cannot be written (an earlier one stays as it was); nothing
                is written then.
            ValueError: neither or both of prefix/file_count and files, or a
                negative size or file_count.
        """
        if files is None:
            if prefix is None or file_count is None:
                raise ValueError("give prefix and file_count, or files")
            files = corpus_paths(prefix, file_count)
        elif prefix is not None or file_count is not None:
            raise ValueError("give prefix and file_count, or files, not both")
        size = _int32("size", size)
        if size < 0:
            raise ValueError(f"size {size} is negative")
        encoded = [_c_path(f) for f in files]
        paths = (ctypes.c_char_p * max(len(encoded), 1))(*encoded)
        words: list[str] = []
        counts: list[int] = []

        def listed(_context: Any, word: Any, length: int, count: int) -> None:
            words.append(ctypes.string_at(word, length).decode(ENCODING, ERRORS))
            counts.append(count)

        callback = WordCallback(listed)
        tokens, distinct = ctypes.c_int64(), ctypes.c_int64()
        self._job(
            "graph_korvish_vocabulary",
            paths,
            _int32("file count", len(encoded)),
            size,
            None if path is None else _c_path(path),
            callback,
            None,
            ctypes.byref(tokens),
            ctypes.byref(distinct),
        )
        return Vocabulary(words, counts, tokens.value, distinct.value, None if path is None else os.fsdecode(path))

    # Co-occurrence graph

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
        """Counts co-occurrences over numbered corpus files into the matrix
        and writes the graph file.

        Reads the first vocabulary_count words of the vocabulary file, adds
        to ``graph`` how often each word stands within three items of
        another over ``<corpus_prefix>0.txt`` .. (file_count files), and
        writes one line per word 0 .. row_limit - 2:
        ``word,<START>,neighbour,count,...,<END>`` listing the first 200 of
        columns 0 .. column_limit - 2 whose count is above 4, largest first.

        Args:
            corpus_prefix: the corpus files' prefix.
            vocabulary_path: the vocabulary file.
            file_count: how many corpus files.
            last_file_items: the item limit of the last file (10,000,000:
                the whole file).
            row_limit: centres counted are words 0 .. row_limit - 1 (0 to
                6,000, the matrix's rows).
            column_limit: words looked up are 0 .. column_limit - 1 (0 to
                12,000, the matrix's columns).
            vocabulary_count: words read from the vocabulary file.
            graph_path: the graph file to write (beside it, then renamed).

        Raises:
            ValueError: row_limit or column_limit is out of the matrix's
                range (the library would cut it silently).
            GraphKorvishError: result -1: an input could not be read or the
                graph file written (nothing counted, an earlier graph file
                kept); ``message`` names the file and the reason.
            OverflowError: an integer does not fit 32 signed bits.
        """
        self._job(
            "graph_builder",
            None,
            None,
            _c_path(corpus_prefix),
            _c_path(vocabulary_path),
            _int32("file_count", file_count),
            _int32("last_file_items", last_file_items),
            _within("row_limit", row_limit, 0, GRAPH_ROWS, "the matrix's rows"),
            _within("column_limit", column_limit, 0, GRAPH_COLUMNS, "the matrix's columns"),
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
        """graph_builder over the one corpus file corpus_path, named in full,
        read up to item_count items (capped at 10,000,000).

        Raises:
            ValueError, GraphKorvishError, OverflowError: as for
                graph_builder.
        """
        self._job(
            "graph_builder_old_works",
            None,
            None,
            _c_path(corpus_path),
            _c_path(vocabulary_path),
            0,  # not read
            _int32("item_count", item_count),
            _within("row_limit", row_limit, 0, GRAPH_ROWS, "the matrix's rows"),
            _within("column_limit", column_limit, 0, GRAPH_COLUMNS, "the matrix's columns"),
            _int32("vocabulary_count", vocabulary_count),
            _c_path(graph_path),
        )

    def clear_graph(self, rows: int = GRAPH_ROWS, columns: int = GRAPH_COLUMNS) -> None:
        """Zeroes rows 0 .. rows-1, columns 0 .. columns-1 of ``graph`` (the
        jobs never clear it). Zeroing touches the memory it clears.

        Raises:
            ValueError: the block is larger than the matrix or negative.
        """
        if not (0 <= rows <= GRAPH_ROWS and 0 <= columns <= GRAPH_COLUMNS):
            raise ValueError(f"the matrix has {GRAPH_ROWS} rows and {GRAPH_COLUMNS} columns")
        row_bytes = GRAPH_COLUMNS * ctypes.sizeof(ctypes.c_int32)
        with LOCK:
            for r in range(rows):
                ctypes.memset(ctypes.addressof(self._graph) + r * row_bytes, 0, columns * ctypes.sizeof(ctypes.c_int32))

    def graph_matrix(self, rows: Optional[int] = None, columns: Optional[int] = None) -> numpy.ndarray:
        """The co-occurrence matrix in place as a numpy array (no copy).

        Args:
            rows, columns: the block [0:rows, 0:columns] (the whole matrix,
                6,000 x 12,000, when None).

        Returns:
            A writable int32 view: what the host writes, the next job reads.
            Hold LOCK while reading it when other threads may run jobs.

        Raises:
            ValueError: rows or columns is out of the matrix's range.
            ImportError: numpy is not installed (the `analysis` extra).
        """
        np = require("numpy", "graph_matrix")
        rows = GRAPH_ROWS if rows is None else _within("rows", rows, 0, GRAPH_ROWS, "the matrix's rows")
        columns = (
            GRAPH_COLUMNS if columns is None else _within("columns", columns, 0, GRAPH_COLUMNS, "the matrix's columns")
        )
        matrix = np.frombuffer(self._graph, dtype=np.int32).reshape(GRAPH_ROWS, GRAPH_COLUMNS)
        return matrix[:rows, :columns]

    def _block(self, vocabulary: VocabularyLike, square: bool) -> tuple[list[str], list[str], Any]:
        words = _vocabulary_words(vocabulary)
        rows = words[: min(len(words), GRAPH_ROWS)]
        columns = rows if square else words[: min(len(words), GRAPH_COLUMNS)]
        return rows, columns, self.graph_matrix(len(rows), len(columns))

    def graph_sparse(self, vocabulary: VocabularyLike) -> LabelledMatrix:
        """The block of the matrix that a graph job counted for a vocabulary,
        as a sparse matrix with its words.

        Args:
            vocabulary: the job's vocabulary (a Vocabulary, a list of words
                or a vocabulary file); its words label rows 0 .. n-1 and
                columns 0 .. n-1 (at most 6,000 rows and 12,000 columns).

        Returns:
            LabelledMatrix(matrix, rows, columns): matrix a
            scipy.sparse.csr_matrix (int32), a copy taken under the lock.

        Raises:
            OSError: a vocabulary file cannot be read.
            ImportError: numpy or scipy is not installed (the `analysis`
                extra).
        """
        sparse = require("scipy.sparse", "graph_sparse")
        rows, columns, block = self._block(vocabulary, square=False)
        with LOCK:
            matrix = sparse.csr_matrix(block)
        return LabelledMatrix(matrix, rows, columns)

    def graph_frame(self, vocabulary: VocabularyLike) -> pandas.DataFrame:
        """The counted block as a pandas DataFrame: index the row words,
        columns the column words (a dense copy taken under the lock; the
        vocabulary as for graph_sparse).

        Raises:
            OSError: a vocabulary file cannot be read.
            ImportError: pandas or numpy is not installed (the `analysis`
                extra).
        """
        pd = require("pandas", "graph_frame")
        rows, columns, block = self._block(vocabulary, square=False)
        with LOCK:
            values = block.copy()
        return pd.DataFrame(values, index=pd.Index(rows, name="word"), columns=pd.Index(columns, name="neighbour"))

    def associations(
        self, vocabulary: VocabularyLike, measure: str = "ppmi", *, min_count: int = 5, top: Optional[int] = 200
    ) -> NeighbourTable:
        """Association measures from the counts in the matrix.

        Counts favour frequent words; a measure ranks a row word's neighbours
        by how much more often than chance they stand together.

        Args:
            vocabulary: the job's vocabulary (as for graph_sparse); the
                square block of its first n words is used, n at most 6,000.
            measure: "ppmi", "pmi", "npmi" or "llr" (defined below).
            min_count: list only pairs counted at least this often (5: the
                pairs a graph file lists).
            top: list at most this many neighbours per word (None: all).

        Returns:
            A NeighbourTable (value_name = measure) of every row word, in
            vocabulary order, its neighbours by the measure, largest first
            (equal values in vocabulary order): the same converters as
            read_graph_file's.

        Raises:
            ValueError: measure is not one of these, or top is negative.
            OSError: a vocabulary file cannot be read.
            ImportError: numpy or scipy is not installed (the `analysis`
                extra).

        Measures:
        """
        sparse = require("scipy.sparse", "associations")
        if top is not None and top < 0:
            raise ValueError(f"top {top} is negative")
        rows, _, block = self._block(vocabulary, square=True)
        with LOCK:
            matrix = sparse.csr_matrix(block, dtype="int64")
        return association_table(matrix, rows, measure, min_count, top)

    associations.__doc__ = (associations.__doc__ or "") + "\n" + MEASURES_DOC

    # Context table

    @property
    def BOW_MAX(self) -> int:  # noqa: N802 (the exported name)
        """Upper bound on the sample items of the context job, read at every
        call (initially 10,000,000). Setting it: OverflowError past 32 bits."""
        with LOCK:
            return self._bow_max.value

    @BOW_MAX.setter
    def BOW_MAX(self, value: int) -> None:  # noqa: N802
        number = _int32("BOW_MAX", value)
        with LOCK:
            self._bow_max.value = number

    def bow_context_table_main(
        self, account_name: Text, library_name: Text, word_count: int, vocabulary_count: int
    ) -> int:
        """Writes the context table bg.txt of one library.

        Reads most_common_words.txt and bow0.txt in
        ``<base>accounts/main_accounts/<account>/<library>/datasets/ds1_core/``
        (the base folder is fixed when the library is built) and writes
        bg.txt there, in the graph file line form.

        Args:
            account_name, library_name: plain folder names.
            word_count: sample items to read (at most BOW_MAX, 10,000,000).
            vocabulary_count: vocabulary words to take: one line each.

        Returns:
            The sample items used: min(word_count, BOW_MAX, 10,000,000).

        Raises:
            GraphKorvishError: result -1: a refused name, or a file that could
                not be read or written (bg.txt left as it was).
            ValueError: word_count or BOW_MAX is -1, which would make success
                read as failure.
            OverflowError: an integer does not fit 32 signed bits.
        """
        word_count = _int32("word_count", word_count)
        vocabulary_count = _int32("vocabulary_count", vocabulary_count)
        with LOCK:
            # The job's result on success is that minimum; -1 there would
            # read as its failure result.
            if min(word_count, self.BOW_MAX, 10_000_000) == -1:
                raise ValueError("word_count or BOW_MAX of -1 makes success look like failure")
            return self._job(
                "bow_context_table_main", _c_text(account_name), _c_text(library_name), word_count, vocabulary_count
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
        """Converts the raw raster files named by the collection's image
        documents into PNG files beside them, and updates the documents.

        Args:
            db_name, collection_name: the collection of image documents.
            uri_string: the MongoDB connection URI.
            image_folder: a plain prefix of the raster and PNG paths (end a
                folder with '/').
            cx_threshold, cy_threshold: convert only images of more rows,
                and more pixels a row, than these.

        Raises:
            GraphKorvishError: result 1, the URI cannot be parsed (or a
                failure the library reports on the way).
            OverflowError: an integer does not fit 32 signed bits.
        """
        self._job(
            "bulk_image_handler",
            _c_text(db_name),
            _c_text(collection_name),
            _c_text(uri_string),
            _c_path(image_folder),
            _int32("cx_threshold", cx_threshold),
            _int32("cy_threshold", cy_threshold),
        )

    def last_image_counts(self) -> dict[str, int]:
        """What the last bulk_image_handler call did with the image
        documents it read: {"documents", "converted", "update_failed",
        "not_a_raster", "below_threshold", "missing", "wrong_size",
        "not_written", "refused"} (the fields after "converted" say why a
        document was left alone or refused). All 0 before the first call."""
        counts = ImageCounts()
        with LOCK:
            self._fn.graph_korvish_last_image_counts(ctypes.byref(counts))
        return {name: getattr(counts, name) for name, _ in ImageCounts._fields_}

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
