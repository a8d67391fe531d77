"""Stand-in for the platform's worker-thread initializer of the fetch engine, `worker`.

Every thread of the engine's chunk pool runs `worker(pace_line)` once, when it starts. The loop
takes work items from the pace line (which paces the takes), runs each one as
`operation(ticker, issue_day)` and marks it done, also when it failed, so that the engine's
`pace_line.join()` returns once every item has been processed. The stop marker `None` ends the
thread; the engine hands one to each thread once the line is drained.

A take that fails, and an item that raises something that is no `Exception` (an interrupt, an
exit), end the thread with that error: the engine then drops the work left and ends the request
with it.
"""

import datetime
import logging
from typing import Callable, Tuple

# A work item: the engine's chunk operation, a ticker and an issue day.
TUPLE = Tuple[Callable[[str, datetime.date], None], str, datetime.date]

_logger = logging.getLogger(__name__)


def worker(pace_line) -> None:
    """Runs the pace line's work items until it hands out the stop marker."""
    while True:
        item = pace_line.get()
        if item is None:
            pace_line.task_done()
            return
        try:
            operation, ticker, issue_day = item
            operation(ticker, issue_day)
        except Exception:  # one failed item must neither end the thread nor hang the engine's join()
            _logger.exception("A work item of the fetch engine failed.")
        finally:
            pace_line.task_done()
