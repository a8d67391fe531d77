"""Stand-in for the platform's logging decorators.

`disable_logging` switches logging off for the thread that runs the decorated call, and only
for it: records that thread makes while the call runs reach no handler, while every other
thread logs as usual. The remote log sink sends its records through such a call, so the records
that the HTTPS stack makes while sending are not shipped in turn.

The switch is checked in `logging.Logger.handle`, which every record passes through on its
way to the handlers; the check is installed once, when this module is imported.
"""

import functools
import logging
import threading
from typing import Any, Callable, TypeVar

F = TypeVar("F", bound=Callable[..., Any])

_silenced = threading.local()


def _silenced_here() -> bool:
    return getattr(_silenced, "depth", 0) > 0


def _install_thread_switch() -> None:
    handle = logging.Logger.handle
    if getattr(handle, "__velquor_thread_switch__", False):
        return

    @functools.wraps(handle)
    def handle_unless_silenced(self: logging.Logger, record: logging.LogRecord) -> Any:
        if _silenced_here():
            return None
        return handle(self, record)

    handle_unless_silenced.__velquor_thread_switch__ = True  # type: ignore[attr-defined]
    logging.Logger.handle = handle_unless_silenced  # type: ignore[method-assign]


def disable_logging(function: F) -> F:
    """Runs `function` with logging switched off on the calling thread."""

    @functools.wraps(function)
    def silenced(*args: Any, **kwargs: Any) -> Any:
        _silenced.depth = getattr(_silenced, "depth", 0) + 1
        try:
            return function(*args, **kwargs)
        finally:
            _silenced.depth -= 1

    return silenced  # type: ignore[return-value]


_install_thread_switch()

__all__ = ["disable_logging"]
