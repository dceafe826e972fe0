"""Readers of comma-terminated lists: corpus files item by item with their
kinds, and vocabulary or stop-word lists as words."""

from __future__ import annotations

import enum
import errno
import fcntl
import os
import re
import stat
from collections.abc import Iterator
from typing import NamedTuple, Optional, Union

from ._neighbours import ENCODING, ERRORS, PathLike
from ._warnings import warn

Prefix = Union[str, "os.PathLike[str]"]

_CHUNK = 1 << 20
_MARKER = re.compile(r"<doc_id=(-?\d+)>|\[block_id=(-?\d+)\]|\[vorn_id=(-?\d+)\]")
_TEST_ITEM = "test"
_DEVICE = "a character device is not read as a list (a file, a pipe or a FIFO is)"


class ItemKind(enum.Enum):
    """What a corpus item is; its first byte tells, as the jobs write them."""

    #: A clean token: it begins with a letter.
    TOKEN = "token"
    #: ``<doc_id=N>``: the items that follow belong to document N. The
    #: legacy job's start marker (its start document number) is one too.
    DOCUMENT = "document"
    #: ``[block_id=N]``: the tokens that follow come from block N.
    BLOCK = "block"
    #: ``[vorn_id=N]``: the legacy job's block marker.
    LEGACY_BLOCK = "legacy_block"
    #: The item ``test`` that heads every file of the single-corpus job
    #: (read with ``single=True``; otherwise it reads as a token).
    START = "start"
    #: Anything else (a host's own item).
    OTHER = "other"


class CorpusItem(NamedTuple):
    """One item of a corpus file.

    kind: its ItemKind.
    text: the item as written, without its comma.
    number: the document or block number of a marker, else None.
    """

    kind: ItemKind
    text: str
    number: Optional[int] = None


_MARKER_KINDS = (ItemKind.DOCUMENT, ItemKind.BLOCK, ItemKind.LEGACY_BLOCK)


def _classify(text: str) -> CorpusItem:
    first = text[0]
    if first.isascii() and first.isalpha():
        return CorpusItem(ItemKind.TOKEN, text)
    if first in "<[":
        m = _MARKER.fullmatch(text)
        if m:
            group = next(i for i in range(3) if m.group(i + 1) is not None)
            return CorpusItem(_MARKER_KINDS[group], text, int(m.group(group + 1)))
    return CorpusItem(ItemKind.OTHER, text)


def _lock_for_reading(fd: int, path: str) -> None:
    # A corpus file that an extraction job is writing is not read half-done:
    # the job holds it locked for as long as it writes.
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        return
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
    except BlockingIOError:
        raise BlockingIOError(errno.EWOULDBLOCK, "another job is writing this file", path) from None


def iter_list_items(path: PathLike) -> Iterator[str]:
    """The items of a comma-terminated list, as the jobs read a vocabulary
    or a stop-word list.

    An item is every byte up to the next comma; a last item without its comma
    counts too; an empty item ends the list. The file is read in pieces, so
    any size streams.

    Args:
        path: the list file (a corpus file, a vocabulary, a stop-word list).

    Yields:
        Each item as str (bytes that are not UTF-8 kept as surrogates).

    Raises:
        OSError: the file cannot be opened or read, or is a character device;
            BlockingIOError when an extraction job is writing it.
    """
    return _items(path, count_unterminated=True)


def _items(path: PathLike, *, count_unterminated: bool) -> Iterator[str]:
    """The items of a list; a last item without its comma is one when
    count_unterminated, else it is warned about and dropped (a corpus file's
    writer cut short), as the jobs read corpus files."""
    name = os.fsdecode(path)
    with open(path, "rb") as f:
        if stat.S_ISCHR(os.fstat(f.fileno()).st_mode):
            raise OSError(errno.EINVAL, _DEVICE, name)
        _lock_for_reading(f.fileno(), name)
        rest: list[bytes] = []  # the pieces of an item not yet ended
        while True:
            chunk = f.read(_CHUNK)
            if not chunk:
                break
            if b"," not in chunk:
                rest.append(chunk)
                continue
            items = chunk.split(b",")
            if rest:
                items[0] = b"".join(rest) + items[0]
            rest = [items.pop()]
            for item in items:
                if not item:
                    return
                yield item.decode(ENCODING, ERRORS)
        last = b"".join(rest)
        if last and count_unterminated:
            yield last.decode(ENCODING, ERRORS)
        elif last:
            size = f"{len(last):,} byte{'' if len(last) == 1 else 's'}"
            warn(
                f"{name}: an unfinished last item ({size} after the last comma; its writer may have been "
                "cut short) was not counted"
            )


def read_word_list(path: PathLike, count: Optional[int] = None) -> list[str]:
    """The words of a vocabulary file or stop-word list.

    Args:
        path: the comma-terminated list.
        count: read at most this many words (all when None), as the graph
            jobs read the first vocabulary_count words.

    Returns:
        The words in file order, up to the end or the first empty item.

    Raises:
        OSError: the file cannot be opened or read.
        ValueError: count is negative.
    """
    if count is not None and count < 0:
        raise ValueError(f"count {count} is negative")
    words: list[str] = []
    if count == 0:
        return words
    for item in iter_list_items(path):
        words.append(item)
        if count is not None and len(words) == count:
            break
    return words


def read_corpus_file(path: PathLike, *, single: bool = False) -> Iterator[CorpusItem]:
    """The items of one corpus file, each with its kind.

    Args:
        path: a corpus file written by an extraction job.
        single: the file is of the single-corpus job
            (text_extract_one_doc_handler): its first item ``test`` is the
            file's head (ItemKind.START), not a token.

    Yields:
        CorpusItem for each item, in order, up to the end of the file or its
        first empty item (where the jobs stop reading too). Bytes after the
        last comma are no item: the jobs do not count them either.

    Raises:
        OSError: the file cannot be opened or read, or is a character device;
            BlockingIOError when an extraction job is writing it.

    Warns:
        GraphKorvishWarning: the file ends in an item without its comma
            (its writer may have been cut short), which is not counted.
    """
    first = single
    for text in _items(path, count_unterminated=False):
        if first and text == _TEST_ITEM:
            yield CorpusItem(ItemKind.START, text)
        else:
            yield _classify(text)
        first = False


def corpus_paths(prefix: Prefix, file_count: int, *, single: bool = False) -> list[str]:
    """The names of numbered corpus files, as the jobs name them.

    Args:
        prefix: the corpus prefix given to the extraction job.
        file_count: how many files.
        single: files of the single-corpus job: ``<prefix>bow.txt``, then
            ``<prefix>1.txt``, ``<prefix>2.txt``, ...

    Returns:
        ``<prefix>0.txt`` .. ``<prefix><file_count - 1>.txt`` (or the
        single-corpus names).

    Raises:
        ValueError: file_count is negative.
    """
    if file_count < 0:
        raise ValueError(f"file_count {file_count} is negative")
    prefix = os.fspath(prefix)
    return [f"{prefix}bow.txt" if single and m == 0 else f"{prefix}{m}.txt" for m in range(file_count)]


def iter_corpus(prefix: Prefix, file_count: int, *, single: bool = False) -> Iterator[CorpusItem]:
    """The items of numbered corpus files, file after file.

    Args:
        prefix: the corpus prefix given to the extraction job.
        file_count: how many files to read (see corpus_paths).
        single: files of the single-corpus job (see read_corpus_file).

    Yields:
        CorpusItem for each item of each file in turn; each file read to its
        end or its first empty item.

    Raises:
        OSError: a file cannot be opened or read (when it comes to be read).
        ValueError: file_count is negative.

    Warns:
        GraphKorvishWarning: a file ends in an item without its comma.
    """
    for path in corpus_paths(prefix, file_count, single=single):
        yield from read_corpus_file(path, single=single)
