"""A process whose main thread returns while the update prompt looks up the released versions on a
daemon thread exits cleanly: the lookup's read time-out wakes the thread while the interpreter
finalizes, Python ends it there, and it must not crash the process on its way out."""

import pytest

from tests.support.children import assert_exits_clean, exits_of_children

RUNS = 15

# The index accepts the request and never answers. Once the lookup waits for the answer, the main
# thread sleeps until `lead` seconds before the read time-out (the one in force on the socket it
# waits on) and returns; freeing the lists then draws finalizing out past the time-out. It prints
# whether the lookup was still waiting when the main thread returned.
LOOKUP_IN_A_DAEMON_THREAD = """
    import os
    import ssl
    import sys
    import threading
    import time

    from velquor.velquor.back_end.api_config import APIConfig
    from velquor.velquor.front_end.excel_addin.package_update.gui import ask_upgrade
    from tests.package_update.boxes import NeverLaunched

    index_address, lead = sys.argv[1:]
    APIConfig.PACKAGE_INDEX_ADDRESS = index_address
    ask_upgrade.LATEST_REJECTION_DATE_FILE_PATH = os.path.abspath("latest_rejection_date.txt")  # absent
    left_for_exit = [[index] for index in range(1_000_000)]

    lookup = threading.Thread(target=ask_upgrade.conditionally_ask_upgrade, args=(NeverLaunched(),), daemon=True)
    lookup.start()

    def waiting_socket():
        frame = sys._current_frames().get(lookup.ident)
        if frame is not None and frame.f_code is ssl.SSLSocket.read.__code__:
            return frame.f_locals["self"]

    while (socket := waiting_socket()) is None:
        assert lookup.is_alive(), "the lookup ended before it waited for the answer"
        time.sleep(0.001)
    time.sleep(socket.gettimeout() - float(lead))
    print(lookup.is_alive())
"""


@pytest.fixture
def silent_index(https_host):
    """The test HTTPS host, reading each request and never answering it; children trust it too."""
    https_host.hang()
    return https_host


def test_the_interpreter_exits_cleanly_while_the_lookup_times_out(silent_index):
    # The main thread returns between 10 and 150 ms before the time-out, a different moment in each run.
    runs = exits_of_children(LOOKUP_IN_A_DAEMON_THREAD,
                             [(silent_index.address, f"{0.01 * (run + 1):.2f}") for run in range(RUNS)], RUNS)
    assert_exits_clean(runs)
    assert "True\n" in {run.stdout for run in runs}  # exits came with the lookup waiting
    assert len(silent_index.arrivals) == RUNS
