"""Word lists for the jobs: the bundled English stop words, lists given as
Python sequences, and list files checked for the form the jobs read
(comma-terminated items, no line breaks), as graph-korvish checks them."""

from __future__ import annotations

import os
import stat
from collections.abc import Sequence
from importlib import resources
from typing import Optional, Union

from ._warnings import warn

#: A list for a job: the words themselves, or the path of a list file.
WordList = Union[Sequence[str], str, "os.PathLike[str]"]

_BOM = b"\xef\xbb\xbf"
# The extraction jobs hold this many stop words; the rest of a list is not read.
STOP_WORD_SLOTS = 2000
# A stop word of this many bytes or more fits no slot: the loader passes it over.
_STOP_WORD_BYTES = 100
# Lists the jobs read are small: a list is read whole for its check.
_LARGEST_CHECKED = 64 << 20


def _bundled() -> bytes:
    return resources.files(__package__).joinpath("data").joinpath("stop_words_en.txt").read_bytes()


#: The bundled English stop words (function words, which would otherwise
#: crowd every list of neighbours), as the demo of graph-korvish uses them.
ENGLISH_STOP_WORDS: tuple[str, ...] = tuple(_bundled().decode("ascii").split(",")[:-1])


def form_problems(data: bytes) -> str:
    """What keeps a list file from being read as meant ('' when nothing):
    one item a line, line breaks inside items, CR line ends, a byte-order
    mark. The same rules as graph-korvish's check."""
    lines = b"\n" in data
    problems = []
    if lines and b"," not in data:
        problems.append("one item a line and no comma")
    elif lines:
        # A line break followed by more of an item: the break is part of it.
        for piece in data.split(b"\n")[1:]:
            rest = piece.lstrip(b"\r")
            if rest and not rest.startswith(b","):
                problems.append("line breaks inside its items")
                break
    if b"\r" in data:
        problems.append("CR line ends")
    if data.startswith(_BOM):
        problems.append("a UTF-8 byte-order mark")
    return ", ".join(problems)


def lines_as_items(data: bytes, shown: str) -> list[bytes]:
    """The items of a list of one item a line: blanks around a line, CR, the
    byte-order mark and a comma at a line's end dropped; empty lines skipped.

    Raises:
        ValueError: a line holds a comma inside it.
    """
    if data.startswith(_BOM):
        data = data[len(_BOM) :]
    items = []
    for number, line in enumerate(data.split(b"\n"), 1):
        line = line.strip(b" \t\r")
        if line.endswith(b","):
            line = line[:-1].strip(b" \t\r")
        if not line:
            continue
        if b"," in line:
            raise ValueError(f"{shown}:{number}: a comma inside a line (lists_as_lines takes one item a line)")
        items.append(line)
    return items


def _check_words(words: Sequence[str], what: str) -> list[bytes]:
    if isinstance(words, (str, bytes)):
        raise TypeError(f"{what}: a list of words, or a path as os.PathLike")
    items = []
    for word in words:
        if not isinstance(word, str):
            raise TypeError(f"{what}: {word!r} is not a str")
        if not word or any(c in word for c in ",\n\r\0"):
            raise ValueError(f"{what}: {word!r} is no list item (empty, or holding a comma, a line break or a NUL)")
        items.append(word.encode("utf-8"))
    return items


def _items(n: int) -> str:
    return f"{n:,} item" + ("" if n == 1 else "s")


def stop_word_warnings(items: Sequence[bytes], what: str) -> None:
    """Warns about the stop words no token can equal, each kind in one line
    with its count: items that begin or end with a blank, items with capital
    letters (tokens are lower case letters and digits). The same rule as
    graph-korvish's; items are those the job holds."""
    blanks = [i for i in items if i[:1] in (b" ", b"\t") or i[-1:] in (b" ", b"\t")]
    capitals = [i for i in items if any(65 <= c <= 90 for c in i)]
    if blanks:
        warn(
            f"{what}: {_items(len(blanks))} begin or end with a blank ({blanks[0]!r}): "
            "tokens have none, so they never match"
        )
    if capitals:
        warn(
            f"{what}: {_items(len(capitals))} hold capital letters ({capitals[0]!r}): "
            "tokens are lower case, so they never match"
        )


def write_list(folder: str, items: Sequence[bytes]) -> str:
    """Writes items as a comma-terminated list into folder; its path."""
    path = os.path.join(folder, "list.txt")
    with open(path, "wb") as f:
        f.write(b"".join(item + b"," for item in items))
    return path


def list_items(
    words: Optional[WordList],
    what: str,
    *,
    lists_as_lines: bool = False,
    limit: Optional[int] = None,
    stop_words: bool = False,
) -> tuple[list[bytes], Optional[str]]:
    """The items of a list for a job, and the path of a file the job can
    read as it is (None when the items must be written for it: write_list).

    Args:
        words: the words (a sequence of str), or the path of a list file (a
            str is a path). None: the bundled English stop words.
        what: the list's name in messages ("stop-word list", "vocabulary").
        lists_as_lines: a file holds one item a line.
        limit: the most items the job reads (a longer sequence is refused, a
            longer file warned about).
        stop_words: a stop-word list: a file is read as the job's loader
            reads it (empty items and items too long for a slot passed over),
            and the items no token can equal are warned about.

    Raises:
        OSError: the file cannot be read. ValueError: a word is no list item,
            a sequence is longer than limit, or (lists_as_lines) a line holds
            a comma. TypeError: words is neither a sequence of str nor a path.

    Warns:
        GraphKorvishWarning: a file in a form the job does not read as meant,
            or longer than it reads.
    """
    if words is None:
        words = ENGLISH_STOP_WORDS
    if not isinstance(words, (str, os.PathLike)):
        checked = _check_words(words, what)
        if limit is not None and len(checked) > limit:
            raise ValueError(f"{what}: {len(checked):,} words, and the job holds at most {limit:,}")
        if stop_words:
            stop_word_warnings(checked, what)
        return checked, None
    shown = os.fspath(words)
    with open(words, "rb") as f:
        # A pipe or FIFO can be read once only: the job gets a copy.
        regular = stat.S_ISREG(os.fstat(f.fileno()).st_mode)
        data = f.read(_LARGEST_CHECKED + 1)
    if lists_as_lines:
        items = lines_as_items(data, shown)
        regular = False
    else:
        problems = form_problems(data)
        if problems:
            warn(
                f"{what} {shown} has {problems}: the job expects comma-terminated items with no line break "
                "(the,of,and,) and keeps anything else in its items; lists_as_lines=True reads one item a line"
            )
        items = []
        for item in data.split(b","):
            if stop_words and (not item or len(item) >= _STOP_WORD_BYTES):
                continue  # the stop-word loader passes these over
            if not item:
                break  # the other jobs stop at an empty item; a last one without its comma counts
            items.append(item)
    if stop_words:
        stop_word_warnings(items[:limit], f"{what} {shown}")
        if limit is not None and len(items) > limit:
            warn(
                f"{what} {shown}: {_items(len(items) - limit)} past the first {limit:,}, "
                "which are all the job holds: they are dropped"
            )
    elif limit is not None and len(items) > limit:
        warn(f"{what} {shown} has {len(items):,} items: the job reads only the first {limit:,}")
    return items, shown if regular else None


def words_of(items: Sequence[bytes]) -> list[str]:
    """The items as str (bytes that are not UTF-8 kept as surrogates)."""
    return [item.decode("utf-8", "surrogateescape") for item in items]
