"""Connection URIs as the high-level functions use them: a timeout set in the
URI where it sets none, as ``graph-korvish --timeout`` sets it."""

from __future__ import annotations

import math
from typing import Optional

#: The timeout of the high-level functions when none is given, in seconds
#: (the tool's --timeout default).
DEFAULT_TIMEOUT = 30.0

# As the driver's documentation spells them; the driver ignores the case.
TIMEOUT_OPTIONS = ("serverSelectionTimeoutMS", "connectTimeoutMS", "socketTimeoutMS")


def _option_names(uri: str) -> set[str]:
    start = uri.find("://")
    query = uri.find("?", start + 3 if start >= 0 else 0)
    if query < 0:
        return set()
    return {part.split("=", 1)[0].lower() for part in uri[query + 1 :].split("&") if part}


def with_timeouts(uri: str, timeout: Optional[float]) -> str:
    """The URI with each of serverSelectionTimeoutMS, connectTimeoutMS and
    socketTimeoutMS set to `timeout` where the URI sets none of its own.

    Args:
        uri: a MongoDB connection URI.
        timeout: seconds; None or 0 leaves the URI as it is (the driver's own
            timeouts: 30 s to select a server, 10 s to connect, five minutes
            a batch).

    Raises:
        ValueError: timeout is negative or not a finite number.
        TypeError: uri is not a str.
    """
    if not isinstance(uri, str):
        raise TypeError(f"a URI is a str, not {type(uri).__name__}")
    if timeout is None or timeout == 0:
        return uri
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or not math.isfinite(timeout) or timeout < 0:
        raise ValueError(f"timeout {timeout!r} is not a number of seconds >= 0")
    milliseconds = max(1, round(timeout * 1000))
    present = _option_names(uri)
    added = "&".join(f"{key}={milliseconds}" for key in TIMEOUT_OPTIONS if key.lower() not in present)
    if not added:
        return uri
    hosts = uri.find("://") + 3 if "://" in uri else 0
    if "?" in uri[hosts:]:
        return uri + ("" if uri.endswith(("?", "&")) else "&") + added
    # The options follow the slash that ends the host list, which may have to
    # be added (after a user's name and password, which may hold a slash).
    at = uri.rfind("@")
    after_user = at + 1 if at >= hosts else hosts
    return uri + ("" if "/" in uri[after_user:] else "/") + "?" + added
