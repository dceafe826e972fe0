"""Texts into a collection, in the form the extraction jobs select."""

from __future__ import annotations

import json
import os
import re
from collections.abc import Iterable, Iterator, Mapping
from pathlib import Path
from typing import Any, NamedTuple, Optional, Union

from ._connection import DEFAULT_TIMEOUT, with_timeouts
from ._warnings import warn

#: What load_texts takes: a folder of .txt files, a .txt file, a JSON lines
#: file (.jsonl), or texts as str, (doc_ID, text) pairs or dicts.
Texts = Union[str, "os.PathLike[str]", Iterable[Union[str, tuple[int, str], Mapping[str, Any]]]]

PARAGRAPHS = ("blank-lines", "lines", "whole")
#: Documents a batch, as the project's sample loader writes them.
BATCH_SIZE = 1000
_JSON_LINES = (".jsonl", ".ndjson")
# The fields load_texts writes itself: a dict of a text cannot set them.
_RESERVED = ("_id", "block_ID", "content_type", "graph_status")
# The jobs read doc_ID as an integer narrowed to 32 bits.
_LARGEST_ID = 2**31 - 1
_BLANK_LINE = re.compile(r"\n[ \t\r\f\v]*\n")


class LoadResult(NamedTuple):
    """What load_texts wrote.

    texts: texts loaded (each one doc_ID).
    documents: documents written (one a paragraph).
    first_doc_id, last_doc_id: the smallest and largest doc_ID given (None
        when nothing was loaded).
    skipped: texts that held no word and were not loaded.
    """

    texts: int
    documents: int
    first_doc_id: Optional[int]
    last_doc_id: Optional[int]
    skipped: int

    def __str__(self) -> str:
        if not self.texts:
            return "no text loaded"
        ids = f"doc_ID {self.first_doc_id}" + (f" to {self.last_doc_id}" if self.last_doc_id != self.first_doc_id else "")
        line = (f"{self.texts:,} text{'s' if self.texts != 1 else ''} loaded as {self.documents:,}"
                f" document{'s' if self.documents != 1 else ''} ({ids})")
        return line + (f", {self.skipped:,} without a word skipped" if self.skipped else "")


class LoadError(Exception):
    """The server failed or refused a document during load_texts; ``loaded``
    says which texts were written before (the message also names a text
    whose documents were written in part)."""

    def __init__(self, message: str, loaded: LoadResult):
        super().__init__(f"{message} ({loaded} before the failure)")
        self.loaded = loaded


class _Text(NamedTuple):
    doc_id: Optional[int]
    text: str
    fields: dict[str, Any]
    where: str  # for messages


def split_paragraphs(text: str, mode: str = "blank-lines") -> list[str]:
    """The blocks of a text as load_texts stores them, each with its white
    space (line breaks and tabs included) made one blank: the jobs split at
    blanks only, so a line break would join the words on either side.

    Args:
        text: the text.
        mode: "blank-lines" (a paragraph ends at an empty line), "lines"
            (each line a paragraph) or "whole" (one block).
    """
    if mode == "blank-lines":
        pieces = _BLANK_LINE.split(text.replace("\r\n", "\n"))
    elif mode == "lines":
        pieces = text.splitlines()
    elif mode == "whole":
        pieces = [text]
    else:
        raise ValueError(f"paragraphs {mode!r} is not one of {', '.join(PARAGRAPHS)}")
    blocks = (" ".join(piece.split()) for piece in pieces)
    return [b for b in blocks if b]


def _read_text(path: Path, encoding: str) -> str:
    """The file's text with CRLF and CR made LF, as a text file reads."""
    data = path.read_bytes()
    try:
        text = data.decode(encoding)
    except UnicodeDecodeError as e:
        # The offset in the file: a codec that drops a byte-order mark
        # counts from after it.
        offset = e.start + len(data) - len(e.object)
        raise ValueError(f"{path}: not {encoding} text at byte {offset}: give its encoding (encoding=...)") from None
    return text.replace("\r\n", "\n").replace("\r", "\n")


def _from_dict(record: Mapping[str, Any], where: str) -> _Text:
    if not isinstance(record.get("text"), str):
        raise ValueError(f"{where}: a dict of a text needs a str 'text'")
    for key in _RESERVED:
        if key in record:
            raise ValueError(f"{where}: {key} is set by load_texts, not by a text")
    fields = {k: v for k, v in record.items() if k not in ("text", "doc_ID")}
    return _Text(record.get("doc_ID"), record["text"], fields, where)


def _from_path(path: Path, encoding: str) -> Iterator[_Text]:
    if path.is_dir():
        files = sorted(p for p in path.rglob("*.txt") if p.is_file())
        for file in files:
            yield _Text(None, _read_text(file, encoding), {"source": file.relative_to(path).as_posix()}, str(file))
        return
    if path.suffix.lower() in _JSON_LINES:
        for number, line in enumerate(_read_text(path, encoding).split("\n"), 1):
            if not line.strip():
                continue
            where = f"{path}:{number}"
            try:
                record = json.loads(line)
            except ValueError as e:
                raise ValueError(f"{where}: not a JSON object: {e}") from None
            if not isinstance(record, dict):
                raise ValueError(f"{where}: not a JSON object")
            yield _from_dict(record, where)
        return
    yield _Text(None, _read_text(path, encoding), {"source": path.name}, str(path))


def _records(texts: Texts, encoding: str) -> Iterator[_Text]:
    if isinstance(texts, (str, os.PathLike)):
        path = Path(texts)
        if not path.exists():
            raise FileNotFoundError(
                f"{os.fspath(texts)!r} is no file or folder (a str is a path: to load one text, give [text])"
            )
        yield from _from_path(path, encoding)
        return
    if isinstance(texts, (bytes, bytearray)):
        raise TypeError("texts as bytes: decode them, or give the path of a file")
    for number, item in enumerate(texts):
        where = f"text {number}"
        if isinstance(item, str):
            yield _Text(None, item, {}, where)
        elif isinstance(item, Mapping):
            yield _from_dict(item, where)
        elif isinstance(item, tuple) and len(item) == 2 and isinstance(item[1], str):
            yield _Text(item[0], item[1], {}, where)
        else:
            raise TypeError(f"{where}: a str, a (doc_ID, text) pair or a dict, not {type(item).__name__}")


def _checked_id(doc_id: Any, where: str) -> int:
    if isinstance(doc_id, bool) or not isinstance(doc_id, int):
        raise TypeError(f"{where}: doc_ID {doc_id!r} is not an int")
    if not 1 <= doc_id <= _LARGEST_ID:
        raise ValueError(f"{where}: doc_ID {doc_id} is outside 1 .. {_LARGEST_ID} (the jobs read 32 bits)")
    return doc_id


def load_texts(
    uri: str,
    db: str,
    collection: str,
    texts: Texts,
    *,
    paragraphs: str = "blank-lines",
    replace: bool = False,
    first_doc_id: Optional[int] = None,
    encoding: str = "utf-8-sig",
    batch_size: int = BATCH_SIZE,
    timeout: Optional[float] = DEFAULT_TIMEOUT,
) -> LoadResult:
    """Writes texts into a collection as the extraction jobs select them.

    Each text becomes one doc_ID, and each of its paragraphs one document::

        {"doc_ID": N, "block_ID": 1, 2, ..., "text": "<the paragraph>",
         "content_type": "text", "graph_status": "false", ...}

    (doc_ID and block_ID as 64-bit integers; a text from a file also gets
    "source", the file's name; a dict's other fields are kept). A
    paragraph's white space, line breaks included, becomes one blank.

    Args:
        uri: the MongoDB connection URI.
        db, collection: where to write.
        texts: a folder (its .txt files, sub-folders too, in name order, one
            text each), a .txt file, a JSON lines file (.jsonl: one object a
            line with "text" and optionally "doc_ID"), or an iterable of str,
            of (doc_ID, text) pairs or of dicts {"text": ..., "doc_ID": ...}.
            A str is always a path.
        paragraphs: "blank-lines" (a paragraph ends at an empty line),
            "lines" (a paragraph a line) or "whole" (a text one document).
        replace: drop the collection first; otherwise documents are added.
        first_doc_id: the doc_ID of the first text without one; by default
            one above the largest doc_ID in the collection (1 when empty).
        encoding: of the files (a byte-order mark is dropped).
        batch_size: documents a write (a text's documents go in one write,
            so a write may hold more).
        timeout: seconds the server may take at each step (set in the URI
            where it sets none; None keeps the driver's own).

    Returns:
        A LoadResult: texts and documents written, the doc_IDs given.

    Raises:
        FileNotFoundError: a path that is not there (a str is a path).
        ValueError: a text that is no text (a NUL in it, undecodable, a
            dict without "text" or setting a field of its own), a doc_ID
            used twice or outside 1 .. 2**31 - 1.
        TypeError: an item of another type.
        LoadError: the server failed; what was written before stays and is
            named. A failure of the input stops the load too: the batches
            before it stay.

    Warns:
        GraphKorvishWarning: nothing to load, or texts without a word.

    Ctrl-C stops it between two writes or within one (as pymongo stops): the
    batches written before stay in the collection.
    """
    import pymongo  # a dependency of the package; imported when needed
    from bson.int64 import Int64

    if paragraphs not in PARAGRAPHS:
        raise ValueError(f"paragraphs {paragraphs!r} is not one of {', '.join(PARAGRAPHS)}")
    if isinstance(batch_size, bool) or not isinstance(batch_size, int) or batch_size < 1:
        raise ValueError(f"batch_size {batch_size!r} is not a count >= 1")
    # Refused before the collection is touched (--replace drops it).
    if isinstance(texts, (str, os.PathLike)) and not Path(texts).exists():
        raise FileNotFoundError(f"{os.fspath(texts)!r} is no file or folder (a str is a path: to load one text, give [text])")
    if first_doc_id is not None:
        _checked_id(first_doc_id, "first_doc_id")
    split = paragraphs
    client: Any = pymongo.MongoClient(with_timeouts(uri, timeout))
    texts_done = documents_done = skipped = 0
    first: Optional[int] = None
    last: Optional[int] = None
    pending: list[dict[str, Any]] = []
    pending_texts: list[tuple[int, int]] = []  # (doc_ID, documents) of each text in pending

    def loaded() -> LoadResult:
        return LoadResult(texts_done, documents_done, first, last, skipped)

    def count(written: int) -> str:
        """Counts the first `written` documents of pending as loaded; what a
        text whose documents were cut there holds, or ''."""
        nonlocal texts_done, documents_done, first, last
        documents_done += written
        for doc_id, documents in pending_texts:
            if written < documents:
                return f"; doc_ID {doc_id} holds {written} of its {documents} documents" if written else ""
            written -= documents
            texts_done += 1
            first = doc_id if first is None else min(first, doc_id)
            last = doc_id if last is None else max(last, doc_id)
        return ""

    def flush() -> None:
        if not pending:
            return
        try:
            target.insert_many(pending, ordered=True)
        except pymongo.errors.PyMongoError as e:
            # An ordered write stops at the first refused document; those
            # before it are stored.
            details = getattr(e, "details", None) or {}
            cut = count(int(details.get("nInserted", 0)))
            reason = details["writeErrors"][0].get("errmsg", e) if details.get("writeErrors") else e
            raise LoadError(f"{db}.{collection}: {reason}{cut}", loaded()) from e
        count(len(pending))
        pending.clear()
        pending_texts.clear()

    try:
        target = client[db][collection]
        try:
            if replace:
                target.drop()
            if first_doc_id is None:
                top = target.find_one({"doc_ID": {"$type": ["int", "long"]}}, {"doc_ID": 1}, sort=[("doc_ID", -1)])
                next_id = int(top["doc_ID"]) + 1 if top else 1
            else:
                next_id = _checked_id(first_doc_id, "first_doc_id")
        except pymongo.errors.PyMongoError as e:
            raise LoadError(f"{db}.{collection}: {e}", loaded()) from e
        used: set[int] = set()
        for record in _records(texts, encoding):
            if "\0" in record.text:
                raise ValueError(f"{record.where}: the text holds a NUL, where the jobs would stop reading it")
            blocks = split_paragraphs(record.text, split)
            if not blocks:
                skipped += 1
                continue
            doc_id = _checked_id(next_id if record.doc_id is None else record.doc_id, record.where)
            if doc_id in used:
                raise ValueError(f"{record.where}: doc_ID {doc_id} is given twice")
            used.add(doc_id)
            next_id = max(next_id, doc_id + 1)
            for number, block in enumerate(blocks, 1):
                document: dict[str, Any] = {
                    "doc_ID": Int64(doc_id),
                    "block_ID": Int64(number),
                    "text": block,
                    "content_type": "text",
                    "graph_status": "false",
                }
                document.update(record.fields)
                pending.append(document)
            pending_texts.append((doc_id, len(blocks)))
            # Whole texts a write: a failure leaves no text half-written.
            if len(pending) >= batch_size:
                flush()
        flush()
    finally:
        client.close()
    result = loaded()
    if skipped:
        warn(f"{skipped:,} text{'s' if skipped != 1 else ''} held no word and {'were' if skipped != 1 else 'was'} not loaded")
    elif not result.texts:
        warn(f"nothing to load into {db}.{collection}: no text was given")
    return result
