"""The vocabulary step (graph_korvish_vocabulary) and its result."""

from __future__ import annotations

import ctypes
import os
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, Optional, Union, overload

from ._arguments import PathText, _c_path, _int32
from ._base import LibraryBase
from ._corpus import Prefix, corpus_paths
from ._extras import require
from ._lib import WordCallback
from ._neighbours import ENCODING, ERRORS

if TYPE_CHECKING:  # the analysis extra, only for the type hints
    import pandas


class Vocabulary(Sequence[tuple[str, int]]):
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

    @overload
    def __getitem__(self, i: int) -> tuple[str, int]: ...

    @overload
    def __getitem__(self, i: slice) -> list[tuple[str, int]]: ...

    def __getitem__(self, i: Union[int, slice]) -> Union[tuple[str, int], list[tuple[str, int]]]:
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



class VocabularyStep(LibraryBase):
    """The vocabulary step (see Library)."""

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
