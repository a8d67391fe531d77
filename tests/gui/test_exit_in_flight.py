"""A process whose main thread returns while a data-request form opened on a daemon thread fetches its two
lookup tables side by side exits cleanly: Python ends the form's thread in its wait and the fetch's
threads wherever they wake (a statement, a copy being written, the pool's hand-over), or the form's
thread in its window loop once the tables are in, and none of them may crash the process on its way out."""

import pytest

from tests.support.children import assert_exits_clean, exits_of_children

pytestmark = [pytest.mark.display, pytest.mark.service]

RUNS = 20

# The form opens as the add-in opens it, on the calling workbook, against the local service; its table
# copies and the workbook go to the child's own folder. Once the fetch's thread pool is up, the main
# thread waits `delay` seconds and returns; it prints whether the fetch was still under way then.
FORM_IN_A_DAEMON_THREAD = """
    import os
    import sys
    import threading
    import time

    from tests.support.children import REPOSITORY

    sys.path.insert(0, str(REPOSITORY / "tests" / "support" / "xlwings_stand_in"))
    import xlwings
    from velquor.velquor.front_end.excel_addin.gui.guided_panel import open_guided_panel
    from velquor.velquor.front_end.excel_addin.gui.guided_panel.utils import table_fetcher

    table_fetcher.PICKLES_DIRECTORY_NAME = os.getcwd()
    xlwings.set_caller(xlwings.workbook(os.path.abspath("on_disk.xlsx"), xlwings.App()))
    # Freeing these draws the interpreter's finalizing out, so that the threads wake while it runs.
    left_for_exit = [[index] for index in range(1_000_000)]

    form = threading.Thread(target=open_guided_panel._open_guided_panel, args=("DataDumpGUI",), daemon=True)
    form.start()
    while threading.active_count() == 2:  # the main thread and the form's: the pool is not up yet
        assert form.is_alive(), "the form ended before its fetch"
        time.sleep(0.001)
    time.sleep(float(sys.argv[1]))
    print(threading.active_count() > 2)
"""


def test_the_interpreter_exits_cleanly_while_the_form_fetches_its_tables(clean_service, display):
    # Alone, the fetch takes about 0.1 s; with twenty forms opening at once, 0.1 to 0.4 s. The main thread
    # returns up to 0.38 s after the fetch began, a different moment in each run.
    runs = exits_of_children(FORM_IN_A_DAEMON_THREAD, [(f"{0.02 * run:.2f}",) for run in range(RUNS)], RUNS)
    assert_exits_clean(runs)
    assert not any("Traceback" in run.stderr for run in runs), [run.stderr[-2000:] for run in runs]
    assert "True\n" in {run.stdout for run in runs}  # exits came with the fetch under way
