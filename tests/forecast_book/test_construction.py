"""What the constructor refuses before any request is read or sent."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

from velquor.velquor.back_end.forecast_book.forecast_book import ForecastBook

REQUEST = dict(StoreGateway_instance=None, target="NYSE", metric="VTS", tickers="IBM", first_issue_day=None,
               last_issue_day=None, forecasted_date=None, short_position=False, confidence_level=None,
               disregard_inference=False, max_number_threads=None)


class Text(str):
    pass


@pytest.mark.parametrize("changes, text", [
    (dict(target=None), "Argument 'target' has incorrect type (expected str, got NoneType)"),
    (dict(target=Text("NYSE")), "Argument 'target' has incorrect type (expected str, got Text)"),
    (dict(metric=7), "Argument 'metric' has incorrect type (expected str, got int)"),
])
def test_exact_texts(changes, text):
    before = sys.getswitchinterval()
    with pytest.raises(TypeError) as caught:
        ForecastBook(**dict(REQUEST, **changes))
    assert str(caught.value) == text and sys.getswitchinterval() <= before


def test_the_arguments_are_keyword_only_and_required():
    with pytest.raises(TypeError, match=r"^ForecastBook\(\) takes no positional arguments$"):
        ForecastBook(None, **{k: v for k, v in REQUEST.items() if k != "StoreGateway_instance"})
    with pytest.raises(TypeError, match="missing required keyword-only argument: 'max_number_threads'"):
        ForecastBook(**{k: v for k, v in REQUEST.items() if k != "max_number_threads"})


# Run in a fresh interpreter, whose module table shows what one import brings in.
FRESH_IMPORTS = """
import os
import subprocess
import sys
from velquor.velquor.back_end.forecast_book.request_reader import RequestReader
from velquor.velquor.back_end.forecast_book.fetch_motor import FetchMotor
heavy = sorted(name for name in ("scipy", "matplotlib") if name in sys.modules)
assert heavy == [], heavy
from velquor.velquor.back_end.forecast_book import ForecastBook, ForecastBookAmerica
from velquor.velquor.back_end.forecast_book import _forecast_book_america, forecast_book
assert ForecastBook is forecast_book.ForecastBook
assert ForecastBookAmerica is _forecast_book_america.ForecastBookAmerica
from velquor.velquor.back_end import _get
import velquor.velquor.back_end.forecast_book as package
assert {"ForecastBook", "ForecastBookAmerica"} <= set(dir(package))
import velquor
velquor.outlook_table, velquor.get, velquor.roster_symbols
heavy = sorted(name for name in ("scipy", "matplotlib") if name in sys.modules)
assert heavy == [], heavy
# The statistics and plotting names the book module holds are there, loaded at their first access.
assert {"norm", "_effectively_animate"} <= set(dir(forecast_book))
from scipy.stats import norm
assert forecast_book.norm is norm and "matplotlib" not in sys.modules
from velquor.velquor.back_end.forecast_book._animation import animate
assert forecast_book._effectively_animate is animate
assert "_effectively_animate" in vars(forecast_book)
try:
    forecast_book.no_such_name
except AttributeError as error:
    assert str(error) == f"module '{forecast_book.__name__}' has no attribute 'no_such_name'", error
else:
    raise AssertionError("no error")
"""


def test_the_package_reexports_the_books_and_loads_them_at_first_use():
    """Neither the books nor the public functions load the statistics or plotting libraries until a
    name from them is first used."""
    child = subprocess.run([sys.executable, "-c", FRESH_IMPORTS], capture_output=True, text=True, timeout=120,
                           env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert child.returncode == 0, child.stderr
