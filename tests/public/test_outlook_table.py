"""`outlook_table` and the public `get` against the local data, and the package's top level."""

from __future__ import annotations

import datetime as dt
import inspect
from typing import List

import pandas as pd
import pydantic
import pytest

import velquor as vq
from velquor.velquor.back_end.forecast_book.request_reader import RequestReader
from velquor.velquor.front_end import get as get_module
from velquor.velquor.front_end import outlook_table as outlook_table_module
from velquor.velquor.front_end.get import get
from velquor.velquor.front_end.outlook_table import outlook_table
from velquor.velquor.front_end.roster_symbols import roster_symbols

from .conftest import signed_in_connections


def test_the_package_top_level_exposes_the_public_functions():
    assert (vq.get, vq.outlook_table, vq.roster_symbols) == (get, outlook_table, roster_symbols)
    assert {"get", "outlook_table", "roster_symbols"} <= set(dir(vq))


def assert_table(table: pd.DataFrame, tickers, issue_day: dt.date, rows: int) -> None:
    assert list(table.columns) == ["Time horizon in years"] + [f"{t} - Point forecast" for t in tickers]
    assert table.index.name == "Forecasted date"
    assert len(table) == rows
    dates = list(table.index)
    assert dates == sorted(dates) and all(type(d) is dt.date and d > issue_day for d in dates)
    assert all(d.weekday() < 5 for d in dates)
    assert (table.dtypes == "float64").all() and (table["Time horizon in years"] > 0).all()


def test_one_ticker_a_list_and_a_text_of_tickers(service, data):
    last = dt.date.fromisoformat(data["last_issue_day"])
    rows = data["forecasted_dates_per_record"]["VTS"]
    a, b, c = data["nyse_only"][1:4]
    one = outlook_table(target="NYSE", metric="VTS", tickers=a)
    assert_table(one, [a], last, rows)
    listed = outlook_table(target="nyse", metric="VTS", tickers=[c, b, a])
    assert_table(listed, sorted([a, b, c]), last, rows)
    text = outlook_table(target="NYSE", metric="VTS", tickers=f"{c.lower()}, {b}; {a} ,{c}")
    pd.testing.assert_frame_equal(text, listed)
    pd.testing.assert_series_equal(listed[f"{a} - Point forecast"], one[f"{a} - Point forecast"])


def test_all_tickers_when_none_are_named(service, data):
    table = outlook_table(target="NASDAQ", metric="VTS")
    assert list(table.columns[1:]) == [f"{t} - Point forecast" for t in data["tickers"]["NASDAQ"]]


def test_a_table_changed_by_its_caller_leaves_the_next_answer_alone(service, data):
    arguments = dict(target="NYSE", metric="VTS", tickers=data["nyse_only"][1:3])
    table = outlook_table(**arguments)
    expected = table.copy()
    opened = len(signed_in_connections(service))
    table.index.name, table.columns.name = "Date", "Field"
    table.iloc[0, -1] = 1e9
    again = outlook_table(**arguments)
    assert len(signed_in_connections(service)) == opened, "an identical request must be answered from the cache"
    pd.testing.assert_frame_equal(again, expected)
    assert (again.index.name, again.columns.name) == ("Forecasted date", None)


def test_an_issue_day_and_a_forecasted_date(service, data):
    ticker = data["nasdaq_only"][0]
    issue_day = dt.date.fromisoformat(data["halts"][0]["issue_day"])  # a trading day before the last
    on_day = outlook_table(target="NASDAQ", metric="VTS", tickers=ticker, issue_day=issue_day.isoformat())
    assert_table(on_day, [ticker], issue_day, data["forecasted_dates_per_record"]["VTS"])
    latest = outlook_table(target="NASDAQ", metric="VTS", tickers=ticker)
    assert not on_day.index.equals(latest.index)
    forecasted = on_day.index[2]
    one_date = outlook_table(target="NASDAQ", metric="VTS", tickers=ticker, issue_day=issue_day,
                             forecasted_date=forecasted.isoformat())
    pd.testing.assert_frame_equal(one_date, on_day.loc[[forecasted]])


def test_a_risk_plan_metric_at_a_level_long_and_short(service, data, analyst):
    ticker = data["dual_listed"][0]
    long = outlook_table(target="NYSE", metric="VaR", tickers=[ticker], confidence_level=99.0)
    short = outlook_table(target="NYSE", metric="VaR", tickers=[ticker], confidence_level=99.0, short_position=True)
    last = dt.date.fromisoformat(data["last_issue_day"])
    rows = data["forecasted_dates_per_record"]["VaR"]
    assert_table(long, [ticker], last, rows)
    assert_table(short, [ticker], last, rows)
    assert not long[f"{ticker} - Point forecast"].equals(short[f"{ticker} - Point forecast"])


@pytest.mark.parametrize("call", [
    lambda: outlook_table(target="NYSE", metric="VTS", confidence_level=0),
    lambda: outlook_table(target="NYSE", metric="VTS", confidence_level=-1.5),
    lambda: outlook_table(target=5, metric="VTS"),
    lambda: outlook_table(target="NYSE"),
    lambda: outlook_table("NYSE", metric="VTS"),
    lambda: outlook_table(target="NYSE", metric="VTS", issue_day=[2026]),
    lambda: outlook_table(target="NYSE", metric="VTS", short_position="maybe"),
])
def test_arguments_that_do_not_fit_are_refused_before_any_request(call, monkeypatch):
    requested = []
    monkeypatch.setattr(outlook_table_module, "vq_get", lambda **kwargs: requested.append(kwargs))
    with pytest.raises(pydantic.ValidationError):
        call()
    assert requested == []


def test_the_request_is_the_single_issue_day_without_inference_or_thread_arguments(monkeypatch):
    class Book:
        def bulk_point_forecasts_df(self, *args):
            assert args == ()
            return "table"

    requested = []
    monkeypatch.setattr(outlook_table_module, "vq_get", lambda **kwargs: requested.append(kwargs) or Book())
    day = dt.date(2026, 12, 14)
    assert outlook_table(target="NYSE", metric="VTS", tickers="A", issue_day=day) == "table"
    assert requested == [{"target": "NYSE", "metric": "VTS", "tickers": "A", "first_issue_day": day,
                          "last_issue_day": day, "forecasted_date": None, "short_position": False,
                          "confidence_level": None}]


class RecordingGet:
    """A stand-in of the public `get` that records each request and hands back a book whose table is "table"."""

    def __init__(self):
        self.requests = []

    def __call__(self, **kwargs):
        self.requests.append(kwargs)
        return self

    def bulk_point_forecasts_df(self):
        return "table"


@pytest.fixture
def recording_get(monkeypatch):
    recorder = RecordingGet()
    monkeypatch.setattr(outlook_table_module, "vq_get", recorder)
    return recorder


class ReadOnce:
    """An iterable whose items come only from its first iterator, as from a stream."""

    def __init__(self, items):
        self.items = items

    def __iter__(self):
        items, self.items = self.items, []
        return iter(items)


@pytest.mark.parametrize("tickers", [
    "gs, IBM; abc",
    ["gs", "IBM", "abc"],
    [["gs", "IBM"], ["abc", "IBM"]],  # a worksheet's two-column range
    [("gs", "IBM"), ("abc",)],
    ("gs", "IBM", "abc"),
    (ticker for ticker in ["gs", "IBM", "abc"]),
    [["gs"], "IBM", {"abc": 1}],
    ReadOnce(["gs", "IBM", "abc"]),
    [ReadOnce(["gs", "IBM"]), ["abc"]],
], ids=["text", "flat list", "nested lists", "list of tuples", "tuple", "generator", "mixed rows", "read once",
        "row read once"])
def test_every_declared_form_of_tickers_reaches_get_as_the_request_reader_reads_it(recording_get, tickers):
    assert outlook_table(target="NYSE", metric="VTS", tickers=tickers) == "table"
    request, = recording_get.requests
    expected = RequestReader.effectively_parse_tickers("GS,IBM,ABC")
    # Read twice, as the composite book does: a one-shot iterator would be empty the second time.
    assert RequestReader.effectively_parse_tickers(request["tickers"]) == expected
    assert RequestReader.effectively_parse_tickers(request["tickers"]) == expected


@pytest.mark.parametrize("tickers", [[1, 2], [["GS", 3]], [["GS", ["IBM"]]], 5, b"GS", [b"GS"]])
def test_tickers_outside_the_declared_forms_are_refused_before_get(recording_get, tickers):
    with pytest.raises(pydantic.ValidationError, match="tickers"):
        outlook_table(target="NYSE", metric="VTS", tickers=tickers)
    assert recording_get.requests == []


def test_numbers_as_tickers_are_refused_before_any_gateway_is_made(monkeypatch):
    # The real `get`, down to the request entry that makes the gateway.
    entered = []
    monkeypatch.setattr(get_module, "_get", lambda **kwargs: entered.append(kwargs))
    with pytest.raises(pydantic.ValidationError):
        outlook_table(target="NYSE", metric="VTS", tickers=[1, 2])
    assert entered == []


def test_the_signatures_show_their_return_types():
    assert inspect.signature(outlook_table).return_annotation is pd.DataFrame
    assert inspect.signature(roster_symbols).return_annotation == List[str]


def test_a_book_from_get_offers_confidence_bands(service, data):
    ticker = data["nyse_only"][0]
    book = get(target="NYSE", metric="VTS", tickers=ticker)
    assert book.disregard_inference is False
    bands = book.confidence_bands_df()
    assert list(bands.columns[-2:]) == ["Lower 95% confidence band", "Upper 95% confidence band"]


def test_get_hands_its_keywords_to_the_request_entry(monkeypatch):
    seen = []
    monkeypatch.setattr(get_module, "_get", lambda **kwargs: seen.append(kwargs) or "book")
    assert get(target="NYSE", metric="VTS") == "book"
    assert seen == [{"target": "NYSE", "metric": "VTS", "tickers": None, "first_issue_day": None,
                     "last_issue_day": None, "forecasted_date": None, "short_position": False,
                     "confidence_level": None, "disregard_inference": False, "max_number_threads": None}]


HELP_TEXT = """outlook_table(*, target: str, metric: str, tickers: Union[str, Iterable[str], Iterable[Iterable[str]], NoneType] = None, issue_day: Union[str, datetime.date, NoneType] = None, forecasted_date: Union[str, datetime.date, NoneType] = None, short_position: bool = False, confidence_level: Optional[PositiveFloat] = None) -> pandas.core.frame.DataFrame

Thin wrapper around the core `velquor.velquor.front_end.get.get` function.

It returns a `pandas.core.frame.DataFrame` instead of an intermediate
`velquor.velquor.back_end.forecast_book.forecast_book.ForecastBook`, which gives a better experience
with interactive tools such as IPython.

The keyword argument `issue_day` is passed to `get` as both `first_issue_day` and
`last_issue_day`.

See Also
--------
velquor.velquor.front_end.get.get

Notes
-----
The returned table has an index of forecasted dates (`datetime.date` objects) in ascending order;
every forecasted date is strictly later than the issue day, and no non-trading day is among them.
Its first column, named "Time horizon in years", holds the time from the issue day to each
forecasted date in years. Then comes one column per ticker, named after the pattern
"{ticker} - Point forecast" with the ticker in upper case; each column is a one-dimensional array of
double-precision point forecasts.

Examples
--------
>>> import velquor as vq

Get data for the latest issue day, with the tickers given as a list:

>>> vq.outlook_table(target='NYSE', metric='VTS', tickers=['GS', 'IBM', 'ABC', 'GME'])

The same tickers given as one text:

>>> vq.outlook_table(target='NYSE', metric='VTS', tickers="GS, IBM; ABC,gme")

All tickers at once, by leaving `tickers` out (not very polite):

>>> vq.outlook_table(target='NYSE', metric='VTS')

The four tickers with the issue day '2021-01-14':

>>> vq.outlook_table(target='NYSE', metric='VTS', tickers=['GS', 'IBM', 'ABC', 'GME'],
...                  issue_day='2021-01-14')

The issue day given as a date, and only the forecasted date '2021-01-15':

>>> import datetime
>>> vq.outlook_table(target='NYSE', metric='VTS', tickers=['GS', 'IBM', 'ABC', 'GME'],
...                  issue_day=datetime.date(2021, 1, 14), forecasted_date='2021-01-15')

A metric of the risk plan:

>>> vq.outlook_table(target='NYSE', metric='VaR', tickers=['GS', 'IBM', 'ABC', 'GME'],
...                  confidence_level=99.5)

The same for an investor who holds a short position:

>>> vq.outlook_table(target='NYSE', metric='VaR', tickers=['GS', 'IBM', 'ABC', 'GME'],
...                  confidence_level=99.5, short_position=True)
"""


def test_the_help_text_as_a_whole():
    assert outlook_table.__doc__ == HELP_TEXT
