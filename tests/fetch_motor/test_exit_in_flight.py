"""A process whose main thread returns while a request runs on a daemon thread exits cleanly: Python ends
the engine's threads as they wake (its lookup threads, its workers in the chunk statement or in the pacing
step, the caller in its wait), and none of them may crash the process on its way out."""

import pytest

from tests.support.children import assert_exits_clean, exits_of_children

RUNS = 10

# 40 tickers x 10 issue days, 5 workers, paced at the privileged rate: about 0.4 s of work, of which the
# main thread waits 0.2 s before it returns. It prints how many chunk statements were sent by then.
REQUEST_IN_A_DAEMON_THREAD = """
    import datetime as dt
    import random
    import threading
    import time

    from velquor.velquor.back_end.api_config import APIConfig
    from velquor.velquor.back_end.forecast_book.fetch_motor import _fetch_motor
    from velquor.velquor.back_end.forecast_book.request_reader._utils.frozen_seq import FrozenSeq
    from tests.fetch_motor.conftest import REQUEST, ScriptedGateway, chunk_rows

    APIConfig._user_name = APIConfig.PRIVILEGED_USER_NAMES[0]
    gateway = ScriptedGateway()
    issue_days = [dt.date(2026, 11, 2) + dt.timedelta(days=day) for day in range(10)]
    gateway.lookups["issue_days"] = issue_days
    {scripting}
    # Freeing these draws the interpreter's finalizing out, so that the threads wake while it runs.
    left_for_exit = [[index] for index in range(1_000_000)]

    def request():
        tickers = FrozenSeq([f"T{{index}}" for index in range(40)])
        with _fetch_motor.FetchMotor(gateway, **dict(REQUEST, tickers=tickers, max_number_threads=5)):
            pass

    threading.Thread(target=request, daemon=True).start()
    time.sleep(0.2)
    print(len(gateway.of_kind("chunk")))
"""


@pytest.mark.parametrize("scripting, chunks_sent", [
    # Chunks of 0 to 20 ms: at any moment some workers are inside the statement, others between two.
    ("gateway.chunk = lambda ticker, issue_day: time.sleep(random.uniform(0, 0.02)) or chunk_rows(issue_day)",
     range(1, 400)),
    ("", range(1, 400)),
    # The issue-day lookup takes 2 s, in short sleeps: the lookup threads wake again and again.
    ("gateway.lookups['issue_days'] = lambda parameters: [time.sleep(0.005) for _ in range(400)] and issue_days",
     range(0, 1)),
], ids=["in the chunk statement", "in the pacing step", "in a lookup"])
def test_the_interpreter_exits_cleanly_with_a_request_in_flight(scripting, chunks_sent):
    runs = exits_of_children(REQUEST_IN_A_DAEMON_THREAD.format(scripting=scripting), [()] * RUNS, RUNS)
    assert_exits_clean(runs)
    assert all(int(run.stdout) in chunks_sent for run in runs)  # each exit came with the request under way
