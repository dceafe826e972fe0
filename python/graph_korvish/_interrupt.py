"""Jobs run so that Ctrl-C reaches the caller while they run.

A call into the library holds the interpreter's main thread until it
returns, and Python runs a signal's handler only between two of its own
steps: a job called directly takes KeyboardInterrupt only after it has
ended. Here the job runs on a thread of the package while the main thread
waits for it, so the KeyboardInterrupt is raised at once. The job itself
cannot be stopped from outside: it runs on to its end (a database job within
its timeout), holding the package's LOCK, so the next call waits for it; its
result is dropped. When the program ends first, the job ends with the
process, and leaves what a killed job leaves: corpus files that end at an
item's comma, no graph file half-written (an earlier one kept).
"""

from __future__ import annotations

import threading
from typing import Callable, Optional, TypeVar

from ._lib import LOCK

T = TypeVar("T")


def _holds_lock() -> bool:
    owned = getattr(LOCK, "_is_owned", None)
    return bool(owned()) if owned is not None else False


def run_job(work: Callable[[], T], after: Optional[Callable[[], None]] = None) -> T:
    """work() on a thread of its own while this thread waits; its result or
    its exception. On the main thread a KeyboardInterrupt (or any exception
    a signal handler raises) leaves the wait at once; work goes on.

    Off the main thread, or with LOCK held by the caller (the job would wait
    for it on its thread), work runs here: signals reach only the main
    thread, and the lock's owner must be the one that calls.

    Args:
        work: the job.
        after: what to do once work has ended, wherever it runs (removing
            the files it reads: not while it may still read them).
    """

    def whole() -> T:
        try:
            return work()
        finally:
            if after is not None:
                after()

    if threading.current_thread() is not threading.main_thread() or _holds_lock():
        return whole()
    done = threading.Event()
    result: list[T] = []
    error: list[BaseException] = []

    def body() -> None:
        try:
            result.append(whole())
        except BaseException as e:  # handed to the caller below
            error.append(e)
        finally:
            done.set()

    # A daemon thread: a program that ends does not wait for the job.
    threading.Thread(target=body, name="graph_korvish job", daemon=True).start()
    while not done.wait(0.05):
        pass
    if error:
        raise error[0]
    return result[0]

