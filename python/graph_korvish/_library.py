"""The loaded library: every exported function behind the process-wide lock,
with checked arguments and raised failures, and its tables in place.

Library is made of one part per concern, each in its own module: the
bindings and the tables it stands on (_base, _tables, _arguments), the plain
functions (_functions), the jobs (_jobs), the vocabulary step (_vocabulary),
the matrix as arrays (_converters) and the association measures
(_measures)."""

from __future__ import annotations

from ._converters import LabelledMatrix, VocabularyLike
from ._functions import Functions
from ._jobs import Jobs
from ._measures import Measures
from ._tables import ContextTable, TextTable
from ._vocabulary import Vocabulary, VocabularyStep

__all__ = ["ContextTable", "LabelledMatrix", "Library", "TextTable", "Vocabulary", "VocabularyLike"]


class Library(Functions, Jobs, VocabularyStep, Measures):
    """The loaded libgraph_korvish: its functions and its tables.

    Every call takes the process-wide LOCK, so that threads take turns (the
    library is not reentrant; two graph jobs at once would lose counts in the
    shared matrix). Every Library of one process shares the same tables.

    Tables in place: ``my_tokens`` (str slots), ``stop_words`` and ``bow``
    (bytes slots), ``context_table`` (bow slot numbers), ``graph`` (a
    memoryview [6000, 12000] of int) and ``BOW_MAX``.
    """
