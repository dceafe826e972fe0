"""The category of the package's own warnings."""

from __future__ import annotations

import warnings


class GraphKorvishWarning(UserWarning):
    """Something about the user's data or lists that would otherwise give a
    result that is wrong or empty without a word: no document selected, a
    list in a form the jobs do not read as meant, a status stored as a
    boolean, texts without a word.

    Filter it as any warning, e.g. ``warnings.simplefilter("error",
    graph_korvish.GraphKorvishWarning)`` to make each one an exception.
    """


def warn(message: str, stacklevel: int = 3) -> None:
    """Warns with the package's category, pointing at the caller's caller
    (the user's line that called the public function)."""
    warnings.warn(message, GraphKorvishWarning, stacklevel=stacklevel)
