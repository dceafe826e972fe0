"""The category of the package's own warnings, and where they point."""

from __future__ import annotations

import contextlib
import os
import sys
import warnings


class GraphKorvishWarning(UserWarning):
    """Something about the user's data or lists that would otherwise give a
    result that is wrong or empty without a word: no document selected, a
    list in a form the jobs do not read as meant, a status stored as a
    boolean, texts without a word.

    Filter it as any warning, e.g. ``warnings.simplefilter("error",
    graph_korvish.GraphKorvishWarning)`` to make each one an exception.
    """


_PACKAGE = os.path.dirname(os.path.abspath(__file__)) + os.sep
_CONTEXTLIB = os.path.abspath(contextlib.__file__)


def warn(message: str) -> None:
    """Warns with the package's category, pointing at the first line outside
    the package: the user's call of a public function."""
    level, frame = 1, sys._getframe(0)
    while frame.f_back is not None and (
        os.path.abspath(frame.f_code.co_filename).startswith(_PACKAGE)
        or os.path.abspath(frame.f_code.co_filename) == _CONTEXTLIB
    ):
        frame, level = frame.f_back, level + 1
    warnings.warn(message, GraphKorvishWarning, stacklevel=level)
