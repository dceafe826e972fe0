"""The main extraction job with keyword arguments and the tool's defaults,
and warnings where the tool warns."""

from __future__ import annotations

import itertools
import os
import shutil
import tempfile
from collections.abc import Iterator
from typing import TYPE_CHECKING, Any, NamedTuple, Optional

from ._connection import DEFAULT_TIMEOUT, with_timeouts
from ._corpus import CorpusItem, corpus_paths, read_corpus_file
from ._interrupt import run_job
from ._lists import STOP_WORD_SLOTS, WordList, list_items, write_list
from ._warnings import warn

if TYPE_CHECKING:
    from ._library import Library

#: The documents the main extraction job selects, as its filter and in words.
SELECTION = {"graph_status": "false", "content_type": "text"}
SELECTION_SHOWN = 'content_type "text", graph_status "false"'
# A corpus file is closed after this many token items.
_TOKENS_PER_FILE = 10_000_001
# The prefix in a folder given as out.
_FOLDER_PREFIX = "c_"


class Extraction(NamedTuple):
    """What extract wrote.

    prefix: the corpus prefix (files ``<prefix>0.txt``, ...).
    files: the corpus files this run wrote, in order.
    tokens: the token items written in all (markers not counted).
    db, collection: where they came from.
    """

    prefix: str
    files: tuple[str, ...]
    tokens: int
    db: str
    collection: str

    def __str__(self) -> str:
        where = ", ".join(self.files) if len(self.files) <= 4 else f"{self.files[0]} to {self.files[-1]}"
        return f"{self.tokens:,} token items of {self.db}.{self.collection} written to {where or 'no corpus file'}"

    def items(self) -> Iterator[CorpusItem]:
        """The items of the corpus files, file after file (see
        read_corpus_file)."""
        for path in self.files:
            yield from read_corpus_file(path)


def corpus_prefix(out: "str | os.PathLike[str]") -> str:
    """The corpus prefix for out: ``<out>/c_`` for a folder, else out as it
    is (``corpus/c_`` writes corpus/c_0.txt, ...).

    Raises:
        FileNotFoundError: the folder of the corpus files is not there.
    """
    text = os.fspath(out)
    if not isinstance(text, str):
        raise TypeError("out is a str or os.PathLike[str]")
    if os.path.isdir(text):
        return os.path.join(text, _FOLDER_PREFIX)
    folder = os.path.dirname(text) or "."
    if not os.path.isdir(folder):
        raise FileNotFoundError(f"{folder}: no such folder for the corpus files {text}0.txt, ...")
    return text


# What tells a file the job wrote from one it left: inode, size, times.
Stamp = tuple[int, int, int, int]


def _stamp(path: str) -> Optional[Stamp]:
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns


def _numbered(prefix: str) -> Iterator[str]:
    """``<prefix>0.txt``, ``<prefix>1.txt``, ... without end."""
    for m in itertools.count():
        yield corpus_paths(prefix, m + 1)[m]


def _stamps(prefix: str) -> list[Stamp]:
    stamps: list[Stamp] = []
    for path in _numbered(prefix):
        stamp = _stamp(path)
        if stamp is None:
            break
        stamps.append(stamp)
    return stamps


def _written(prefix: str, before: list[Stamp]) -> tuple[str, ...]:
    """The corpus files the job wrote: it writes them in order from the
    first, each one that it opens anew or changes."""
    files = []
    for m, path in enumerate(_numbered(prefix)):
        now = _stamp(path)
        if now is None or (m < len(before) and before[m] == now):
            break
        files.append(path)
    return tuple(files)


def _why_nothing(uri: str, db: str, collection: str, text_key: str) -> str:
    """The warning for a run that wrote no token item, as the tool words it,
    and what the documents hold that the selection passes over."""
    import pymongo

    where = f"{db}.{collection}"
    client: Any = pymongo.MongoClient(uri)
    try:
        target = client[db][collection]
        matched = target.count_documents(SELECTION)
        if matched:
            return (
                f"{matched:,} document{'s' if matched != 1 else ''} of {where} matched ({SELECTION_SHOWN}) but gave "
                f'no token item: their "{text_key}" field holds no token besides stop words'
            )
        line = f"no document of {where} matched: {SELECTION_SHOWN}"
        if not target.count_documents({}, limit=1):
            return line + f" ({where} holds no document)"
        booleans = target.count_documents({"content_type": "text", "graph_status": False})
        if booleans:
            return line + (
                f"; {booleans:,} text document{'s' if booleans != 1 else ''} hold graph_status false as a boolean, "
                'which the selection does not match: store the string "false"'
            )
        return line
    except pymongo.errors.PyMongoError as e:
        return f"nothing was read from {where} ({SELECTION_SHOWN}), and the server cannot say why: {e}"
    finally:
        client.close()


def extract(
    uri: str,
    db: str,
    collection: str,
    out: "str | os.PathLike[str]",
    *,
    stop_words: Optional[WordList] = None,
    lists_as_lines: bool = False,
    text_key: str = "text",
    timeout: Optional[float] = DEFAULT_TIMEOUT,
    library: Optional[Library] = None,
) -> Extraction:
    """The text documents of a collection into corpus files: the main
    extraction job (text_extract_main_handler), as ``graph-korvish extract``
    runs it.

    Selects the documents with content_type "text" and graph_status "false"
    (load_texts writes them so), in doc_ID order, and writes their clean
    tokens, stop words dropped, with document and block markers, into
    ``<prefix>0.txt`` (emptied first), ``<prefix>1.txt`` after 10,000,001
    token items, ...

    Args:
        uri: the MongoDB connection URI.
        db, collection: the collection to read.
        out: a folder (the files are ``<out>/c_0.txt``, ...) or a corpus
            prefix (``corpus/c_``); its folder must be there.
        stop_words: the words to drop: a list of words, the path of a
            comma-terminated list (a str is a path), or None for the bundled
            English list (ENGLISH_STOP_WORDS); () drops none.
        lists_as_lines: a stop-word file holds one word a line.
        text_key: the field that holds the text.
        timeout: seconds the server may take to be reached and for each
            batch, set in the URI where it sets none (None keeps the
            driver's own: up to 10 s to connect and five minutes a batch).
        library: the Library to run on (default_library() when None).

    Returns:
        An Extraction: the prefix, the files written, the token items.

    Raises:
        GraphKorvishError: the job failed (the URI cannot be parsed, the
            server cannot be reached or fails within the timeout, a corpus
            file cannot be written); its message holds the library's lines.
            A server that cannot be reached costs no corpus file.
        FileNotFoundError: the corpus folder or the stop-word file is not
            there. ValueError, TypeError: a stop word that is no list item.
        KeyboardInterrupt: raised at once; the job runs on in the package's
            thread to its end (within the timeout when the server stalls)
            and the next call waits for it. The corpus files it writes end
            at an item's comma whenever it is stopped.

    Warns:
        GraphKorvishWarning: no token item was written (no document matched
            the selection, with what the documents hold instead: none, or a
            graph_status stored as a boolean; or the matched texts held only
            stop words); the stop-word file is in a form the job does not
            read as meant, or longer than the job reads; stop words that
            begin or end with a blank or hold capitals (no token equals
            them), with their count.
    """
    if library is None:
        from . import default_library

        library = default_library()
    prefix = corpus_prefix(out)
    connection = with_timeouts(uri, timeout)
    items, stop_path = list_items(
        stop_words, "stop-word list", lists_as_lines=lists_as_lines, limit=STOP_WORD_SLOTS, stop_words=True
    )
    # The job's own copy of the list, removed when the job has ended (after
    # an interrupt, the job still reads it).
    folder = tempfile.mkdtemp(prefix="graph_korvish-")
    job_stop_path = stop_path if stop_path is not None else write_list(folder, items)
    lib = library

    def job() -> tuple[int, tuple[str, ...]]:
        before = _stamps(prefix)
        last = lib.text_extract_main_handler(db, collection, 0, connection, job_stop_path, prefix, text_key, 0, 0)
        return last, _written(prefix, before)

    last, files = run_job(job, after=lambda: shutil.rmtree(folder, ignore_errors=True))
    tokens = (len(files) - 1) * _TOKENS_PER_FILE + last if files else 0
    result = Extraction(prefix, files, tokens, db, collection)
    if tokens == 0:
        warn(_why_nothing(connection, db, collection, text_key))
    return result


def corpus_files(corpus: "Extraction | str | os.PathLike[str]") -> tuple[str, tuple[str, ...]]:
    """The prefix and the numbered corpus files of an Extraction, or of a
    prefix or folder as extract takes it (the files ``<prefix>0.txt``, ...
    that are there, in order).

    Raises:
        FileNotFoundError: there is no ``<prefix>0.txt``.
    """
    if isinstance(corpus, Extraction):
        return corpus.prefix, corpus.files
    text = os.fspath(corpus)
    prefix = os.path.join(text, _FOLDER_PREFIX) if os.path.isdir(text) else text
    files = []
    for path in _numbered(prefix):
        if not os.path.exists(path):  # a FIFO or a device can be one too
            break
        files.append(path)
    if not files:
        raise FileNotFoundError(f"no corpus file {prefix}0.txt")
    return prefix, tuple(files)
