"""The optional packages of the `analysis` extra, imported when a converter
needs one, so that the readers work without them."""

from __future__ import annotations

import importlib
from types import ModuleType

EXTRA = "analysis"
_PACKAGES = ("numpy", "pandas", "scipy", "networkx")


def require(package: str, what: str) -> ModuleType:
    """The module `package` (one of the extra's), imported.

    Args:
        package: the module's name ("numpy", "pandas", "scipy.sparse", ...).
        what: the function that needs it, for the message.

    Raises:
        ImportError: it is not installed; the message names the extra.
    """
    assert package.split(".")[0] in _PACKAGES
    try:
        return importlib.import_module(package)
    except ImportError as e:
        top = package.split(".")[0]
        raise ImportError(
            f"{what} needs {top}, which is not installed: pip install 'graph_korvish[{EXTRA}]'", name=top
        ) from e
