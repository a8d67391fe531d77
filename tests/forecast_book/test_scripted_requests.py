"""Whole requests through the request cache on a scripted gateway: what a caller does with a view
never reaches the cache, and the composite book of two exchanges that publish on different days."""

from __future__ import annotations

import datetime as dt

import numpy as np
import openpyxl
import pandas as pd
import pytest

from tests.fetch_motor.conftest import DAY_2, DAY_3, ScriptedGateway, chunk_rows
from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.forecast_book import forecast_book
from velquor.velquor.back_end.forecast_book._forecast_book_america import ForecastBookAmerica
from velquor.velquor.back_end.forecast_book.forecast_book import ForecastBook

DAY_1 = dt.date(2026, 12, 10)


class BookGateway(ScriptedGateway):
    """The scripted gateway as a book uses it: entered and left around each request it serves."""

    def __init__(self):
        super().__init__()
        self.entered = 0

    def __enter__(self):
        self.entered += 1
        return self

    def __exit__(self, *exc_info):
        return False


@pytest.fixture(autouse=True)
def empty_cache(monkeypatch):
    """An empty request cache; requests go out as a privileged account (paced at 1000 a second)."""
    monkeypatch.setattr(APIConfig, "_user_name", APIConfig.PRIVILEGED_USER_NAMES[0])
    ForecastBook._clear_cache(sleep_duration=0.0)
    yield
    ForecastBook._clear_cache(sleep_duration=0.0)


def request(gateway, book_class=ForecastBook, **changes):
    arguments = dict(target="NYSE", metric="STD", tickers=["AAA", "BBB"], first_issue_day=None, last_issue_day=None,
                     forecasted_date=None, short_position=False, confidence_level=None, disregard_inference=False,
                     max_number_threads=None)
    arguments.update(changes)
    return book_class(StoreGateway_instance=gateway, **arguments)


# ---- Nothing a caller is handed belongs to the cache ------------------------------------------------

LATEST_VIEWS = {
    "AAA points": lambda book: book.point_forecasts_df("AAA"),
    "BBB points": lambda book: book.point_forecasts_df("BBB"),
    "bulk": lambda book: book.bulk_point_forecasts_df(),
    "AAA bands": lambda book: book.confidence_bands_df("AAA"),
    "BBB bands": lambda book: book.confidence_bands_df("BBB"),
}


def latest_views(book) -> dict:
    return {name: view(book) for name, view in LATEST_VIEWS.items()}


@pytest.mark.parametrize("view", [
    LATEST_VIEWS["AAA points"],
    LATEST_VIEWS["bulk"],
    LATEST_VIEWS["AAA bands"],
    lambda book: book._data["AAA"][DAY_2],  # a chunk frame of an issue day the other views do not show
], ids=["point table", "bulk table", "bands table", "chunk frame"])
def test_what_a_caller_does_with_a_view_never_reaches_the_cache(view):
    book = request(BookGateway())
    expected = latest_views(book)
    table = view(book)
    table.index.name = "Date"
    table.columns.name = "Field"
    table.iloc[0, -1] = 1e9
    book.tickers.append("ZZZ")

    unused = BookGateway()
    again = request(unused)
    assert unused.entered == 0 and unused.calls == [], "an identical request must be answered from the cache"
    assert vars(again) is vars(book) and again.tickers == ["AAA", "BBB"]
    for name, shown in latest_views(again).items():
        pd.testing.assert_frame_equal(shown, expected[name], obj=name)
        assert (shown.index.name, shown.columns.name) == ("Forecasted date", None), name
    frames = [again._data[t][d] for t in ("AAA", "BBB") for d in (DAY_2, DAY_3)]
    assert [(f.index.name, f.columns.name) for f in frames[1:]] == [("Forecasted date", None)] * 3
    assert list(frames[-1].columns) == ["Time horizon in years", "Point forecast", "Full standard error"]


# ---- The composite book of two exchanges with different issue days ------------------------------------

NASDAQ_DAYS, NYSE_DAYS = [DAY_1, DAY_2], [DAY_2, DAY_3]


class TwoExchanges(BookGateway):
    """NASDAQ publishes on DAY_1 and DAY_2 and has data for AAA only; NYSE publishes on DAY_2 and
    DAY_3 and has data for BBB only. The composite book asks NASDAQ first, NYSE second."""

    LISTED = {"NASDAQ": "AAA", "NYSE": "BBB"}

    def __init__(self):
        super().__init__()
        self.lookups["exchange_id"] = lambda parameters: 12 if "NASDAQ" in parameters else 11
        self.lookups["issue_days"] = lambda parameters: NASDAQ_DAYS if "NASDAQ" in parameters else NYSE_DAYS
        self.chunk = lambda ticker, issue_day: chunk_rows(issue_day) if self.LISTED[self.exchange] == ticker else None

    @property
    def exchange(self) -> str:
        return "NASDAQ" if self.entered == 1 else "NYSE"


@pytest.fixture
def player(monkeypatch):
    """Records what the animation view hands to the player."""
    calls = []
    monkeypatch.setattr(forecast_book, "_effectively_animate", lambda *args: calls.append(args) or "animation")
    return calls


def test_exchanges_with_different_issue_days_make_one_book_of_every_day(player, xlwings_stand_in, tmp_path):
    gateway = TwoExchanges()
    book = request(gateway, ForecastBookAmerica, target="USA")
    assert gateway.entered == 2 and book.target == "USA" and book.tickers == ["AAA", "BBB"]
    assert book.issue_days == [DAY_1, DAY_2, DAY_3]
    with_data = {("AAA", DAY_1), ("AAA", DAY_2), ("BBB", DAY_2), ("BBB", DAY_3)}
    for ticker in book.tickers:
        for day in book.issue_days:
            points, bands = book.point_forecasts_df(ticker, day), book.confidence_bands_df(ticker, day)
            assert len(points) == len(bands) == (3 if (ticker, day) in with_data else 0), (ticker, day)
        book.animate(ticker)
        point_matrix = player[-1][8]
        assert [not np.isnan(row).all() for row in point_matrix] == [(ticker, d) in with_data for d in book.issue_days]
    assert [list(book.bulk_point_forecasts_df(day).columns)[1:] for day in book.issue_days] == [
        ["AAA - Point forecast"], ["AAA - Point forecast", "BBB - Point forecast"], ["BBB - Point forecast"]]
    path = book.dump_all_point_forecasts_to_excel(str(tmp_path / "usa.xlsx"))
    assert openpyxl.load_workbook(path).sheetnames == [str(day) for day in book.issue_days]
