"""The thread-safe cached property of built classes (RequestReader.target_issue_day is one)."""

import datetime
import subprocess
import sys
import textwrap

import pytest

from velquor.velquor.back_end.forecast_book.request_reader import RequestReader

PROPERTY_TYPE = type(RequestReader.__dict__["target_issue_day"])

# Builds `reader`, whose target_issue_day is not yet computed, and `seen`, the nested reads' values.
SETUP = """
    import gc
    from velquor.velquor.back_end.forecast_book.request_reader import RequestReader

    def new_reader():
        return RequestReader(target="NYSE", metric="VTS", tickers=None, first_issue_day="2021-01-14",
                             last_issue_day=None, forecasted_date=None, short_position=False,
                             confidence_level=None, disregard_inference=False, max_number_threads=None)

    seen = []
"""

# A read that re-enters from code the read itself runs. A plain lock held across that code would
# hang the process, so each scenario runs in a child process with a bound on its time.
REENTRY = {
    "a key's __eq__ during the dictionary lookup": """
        reader = new_reader()

        class Collider:
            # Same hash as the property's name, so every lookup of the name compares with it. The
            # attribute lookup compares first; the property's own lookup is the second comparison.
            calls = 0

            def __hash__(self):
                return hash("target_issue_day")

            def __eq__(self, other):
                Collider.calls += 1
                if Collider.calls == 2:
                    seen.append(reader.target_issue_day)
                return False

        reader.__dict__[Collider()] = None
        print(reader.target_issue_day, seen)
    """,
    "a finaliser run by the garbage collector during the read": """
        # The collection lands at a different allocation of the read for each threshold.
        for threshold in range(1, 16):
            reader = new_reader()

            class Cycle:
                def __init__(self, reader):
                    self.itself, self.reader = self, reader

                def __del__(self):
                    seen.append(self.reader.target_issue_day)

            gc.collect()
            Cycle(reader)
            gc.set_threshold(threshold)
            try:
                value = reader.target_issue_day
            finally:
                gc.set_threshold(700)
            gc.collect()
        print(value, sorted(set(seen)))
    """,
}


@pytest.mark.parametrize("scenario", sorted(REENTRY))
def test_a_read_that_reenters_gets_the_value_and_never_hangs(scenario):
    code = textwrap.dedent(SETUP) + textwrap.dedent(REENTRY[scenario])
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "2021-01-14 [datetime.date(2021, 1, 14)]"


def test_the_property_type_cannot_be_instantiated_from_python():
    with pytest.raises(TypeError):
        PROPERTY_TYPE()
    with pytest.raises(TypeError):
        PROPERTY_TYPE.__new__(PROPERTY_TYPE)


def test_the_property_reports_its_getter_and_name():
    prop = RequestReader.__dict__["target_issue_day"]
    assert prop.attrname == "target_issue_day" and callable(prop.func)
    assert RequestReader.target_issue_day is prop
    assert prop.func(type("Days", (), {"last_issue_day": None, "first_issue_day": datetime.date(2021, 1, 14)})()) \
        == datetime.date(2021, 1, 14)
