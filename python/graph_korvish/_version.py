"""The package's version: the library's, from its header (through the wheel's
metadata once installed)."""

from __future__ import annotations

import re
from importlib import metadata
from pathlib import Path

_HEADER = Path(__file__).resolve().parents[2] / "include" / "graph_korvish.h"


def _from_header(header: Path) -> str:
    text = header.read_text(encoding="ascii")
    parts = [re.search(rf"#define GRAPH_KORVISH_VERSION_{p} (\d+)", text) for p in ("MAJOR", "MINOR", "PATCH")]
    if not all(parts):
        raise ValueError(f"{header} names no version")
    return ".".join(m.group(1) for m in parts if m)


def _version() -> str:
    # The source tree (the package not installed): the header beside it.
    if _HEADER.is_file() and (_HEADER.parents[1] / "python" / "graph_korvish").resolve() == Path(__file__).resolve().parent:
        return _from_header(_HEADER)
    try:
        return metadata.version("graph_korvish")
    except metadata.PackageNotFoundError:
        return "0+unknown"


__version__ = _version()
