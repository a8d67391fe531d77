"""A process whose main thread returns while book work runs in loops on daemon threads exits cleanly: a forecast
book's confidence bands and bulk table, an outlook table, the listings and the workbook dump, each on a thread
of its own over data fetched from the local service beforehand. Python ends those threads wherever they wake
(inside the bands' arithmetic, a table's assembly, the dump's writer, the request cache), and each parks in the
innermost frame of ours instead of unwinding it. The unwinding witness preloaded into each child tells on any
frame of ours unwound, crash or not; a crashed child's core tells a crash of ours from a known race in other
projects' code at exit, which does not count (tests/support/children.py)."""

import json

import pytest

from tests.support.children import assert_exits_clean, exits_of_children

pytestmark = pytest.mark.service

CHILDREN = 40
# A child's four loops share its one GIL, so that it keeps about one processor busy until its moment; its start
# (the imports, the fetch) and its exit take some two processor-seconds more. Twice as many children as the eight
# processors, the longest first, keep the whole run near 30 s.
AT_ONCE = 16
FIRST_MOMENT, LAST_MOMENT = 0.3, 5.0

# Signs in as the superuser (not paced), fetches a book of the NASDAQ tickers over the last issue days, an
# outlook table of the same tickers and the US listing, and does each kind of work once, so that the
# statistics and the workbook writer are loaded before the loops start. Then four daemon threads repeat the
# work (the dump into the child's own folder, through the recording stand-in of the spreadsheet bridge) and
# the main thread returns after the moment given, printing how many rounds each loop had completed.
BOOK_WORK_ON_DAEMON_THREADS = """
    import gc
    import itertools
    import json
    import os
    import sys
    import threading
    import time

    from tests.support.children import REPOSITORY

    sys.path.insert(0, str(REPOSITORY / "tests" / "support" / "xlwings_stand_in"))
    import xlwings

    import velquor
    from velquor.velquor.back_end.api_config import APIConfig

    with open(os.environ["VELQUOR_SETTINGS_FILE"]) as settings:
        local = json.load(settings)["local_service"]
    APIConfig.set_credentials(local["superuser"]["name"], local["superuser"]["api_key"])
    tickers = local["data"]["tickers"]["NASDAQ"]
    book = velquor.get(target="NASDAQ", metric="VTS", tickers=tickers, first_issue_day="2026-12-07",
                       last_issue_day="2026-12-15")
    bands_of = itertools.cycle([(ticker, issue_day, level) for issue_day in book.issue_days
                                for ticker in book.tickers for level in (90.0, 95.0, 99.0)])


    def bands():
        ticker, issue_day, level = next(bands_of)
        book.confidence_bands_df(ticker, issue_day, level)
        book.bulk_point_forecasts_df(issue_day)


    def outlook():
        velquor.outlook_table(target="NASDAQ", metric="VTS", tickers=tickers)


    def listing():
        velquor.roster_symbols("US")


    def dump():
        xlwings.reset()  # the stand-in's record of calls would grow with every round
        book.dump_all_point_forecasts_to_excel("book.xlsx")


    works = {"bands": bands, "outlook": outlook, "listing": listing, "dump": dump}
    for work in works.values():
        work()
    rounds, failures = dict.fromkeys(works, 0), []


    def repeat(name):
        try:
            while True:
                works[name]()
                rounds[name] += 1
        except Exception as error:
            failures.append(f"{name}: {error!r}")
            raise


    # Freeing these draws the interpreter's finalizing out, so that the threads wake while it runs. Made without
    # the cyclic collector, which would go through every object of the libraries loaded by now time and again.
    gc.disable()
    left_for_exit = [[index] for index in range(1_000_000)]
    gc.enable()
    for name in works:
        threading.Thread(target=repeat, args=(name,), daemon=True).start()
    time.sleep(float(sys.argv[1]))
    print(json.dumps({"rounds": rounds, "failures": failures}), flush=True)
"""


def moments(count):
    """`count` moments of return, evenly spread from the last to the first: the children that run longest start
    first, so that the short ones fill the end of the run."""
    return [f"{LAST_MOMENT - (LAST_MOMENT - FIRST_MOMENT) * index / (count - 1):.3f}" for index in range(count)]


def test_the_interpreter_exits_cleanly_with_book_work_in_flight(clean_service):
    runs = exits_of_children(BOOK_WORK_ON_DAEMON_THREADS, [(moment,) for moment in moments(CHILDREN)], AT_ONCE)

    assert_exits_clean(runs)
    # What each child's loops had done by the time its main thread returned. A loop may still fail once the exit
    # is under way, as the interpreter's exit handlers take down what it uses (openpyxl's deletes the temporary
    # files of a workbook being written): that is the exit's doing, not a failure of the work.
    reports = [json.loads(run.stdout) for run in runs]
    assert not [report["failures"] for report in reports if report["failures"]]
    assert all(any(report["rounds"][work] for report in reports) for work in reports[0]["rounds"]), reports
    assert any(run.ended_threads for run in runs)  # Python ended threads in the middle of the work
