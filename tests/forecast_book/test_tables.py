"""The point-forecast table of one ticker and the bulk table of all tickers, against plain pandas."""

from __future__ import annotations

import datetime as dt

import numpy as np
import pandas as pd
import pydantic
import pytest

from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.forecast_book.exceptions.user_supplied_arg_err import (UserSuppliedIssueDayError,
                                                                                     UserSuppliedTickerError)

from .conftest import DAY_1, DAY_2, chunk, make_book, reference_bulk_table, reference_point_table


@pytest.fixture
def gappy_book():
    """AAA has no data on the latest day; CCC lacks two of BBB's dates and has two extra ones."""
    return make_book({
        "AAA": {DAY_1: chunk(DAY_1, 4), DAY_2: None},
        "BBB": {DAY_1: chunk(DAY_1, 3, offset=1), DAY_2: chunk(DAY_2, 5, offset=1)},
        "CCC": {DAY_1: None, DAY_2: chunk(DAY_2, 5, offset=2, skip=(2, 4), start=1).pipe(
            lambda frame: pd.concat([frame, chunk(DAY_2, 2, start=9, offset=2)]))},
        "DDD": {DAY_1: chunk(DAY_1, 0), DAY_2: None},
    }, metric="STD", mapped=True)


@pytest.mark.parametrize("metric, mapped", [("VTS", False), ("STD", True), ("GPR", True)])
def test_the_point_table_restores_the_forecasts_and_drops_the_standard_errors(metric, mapped):
    frame = chunk(DAY_1, 4)
    book = make_book({"AAA": {DAY_1: frame}}, metric=metric, mapped=mapped)
    pd.testing.assert_frame_equal(book.point_forecasts_df(), reference_point_table(frame, metric, mapped))


def test_the_point_table_arguments_and_defaults(gappy_book):
    latest = gappy_book.point_forecasts_df("  bbb ")
    assert list(latest.columns) == ["Time horizon in years", "Point forecast"] and len(latest) == 5
    pd.testing.assert_frame_equal(gappy_book.point_forecasts_df("BBB", "2026-12-11"),
                                  gappy_book.point_forecasts_df("BBB", DAY_1))
    pd.testing.assert_frame_equal(gappy_book.point_forecasts_df(issue_day=DAY_1),
                                  reference_point_table(gappy_book._data["AAA"][DAY_1], "STD", True))
    empty = gappy_book.point_forecasts_df()  # AAA on the latest day: its chunk failed
    assert empty.shape == (0, 0)


def test_a_returned_table_is_a_copy(gappy_book):
    cached = gappy_book._data["BBB"][DAY_2].copy()
    table = gappy_book.point_forecasts_df("BBB")
    table.iloc[0, :] = -1.0
    pd.testing.assert_frame_equal(gappy_book._data["BBB"][DAY_2], cached)
    assert gappy_book.point_forecasts_df("BBB").iloc[0, 1] != -1.0


def test_a_book_without_inference_keeps_both_columns():
    frame = chunk(DAY_1, 3, inference=False)
    book = make_book({"AAA": {DAY_1: frame}}, disregard_inference=True)
    pd.testing.assert_frame_equal(book.point_forecasts_df(), reference_point_table(frame))


def test_thresholds_turn_extreme_forecasts_into_infinities(monkeypatch):
    monkeypatch.setattr(APIConfig, "_forecast_thresholds", classmethod(lambda cls: {"VTS": 0.25}))
    frame = chunk(DAY_1, 4, offset=-0.25)  # -0.15, -0.05, 0.05, 0.15 → then shifted below
    frame["Point forecast"] = [-0.3, -0.1, 0.1, 0.3]
    table = make_book({"AAA": {DAY_1: frame}}).point_forecasts_df()
    assert list(table["Point forecast"]) == [-np.inf, -0.1, 0.1, np.inf]
    assert list(frame["Point forecast"]) == [-0.3, -0.1, 0.1, 0.3]


@pytest.mark.parametrize("call, error", [
    (lambda book: book.point_forecasts_df("ZZZ"), UserSuppliedTickerError),
    (lambda book: book.point_forecasts_df("AAA", "2026-12-12"), UserSuppliedIssueDayError),
    (lambda book: book.point_forecasts_df(ticker=3.5), pydantic.ValidationError),
    (lambda book: book.bulk_point_forecasts_df(dt.date(2026, 1, 2)), UserSuppliedIssueDayError),
    (lambda book: book.bulk_point_forecasts_df("not a day"), ValueError),
])
def test_arguments_that_are_refused(gappy_book, call, error):
    with pytest.raises(error):
        call(gappy_book)


@pytest.mark.parametrize("issue_day", [DAY_1, DAY_2])
def test_the_bulk_table_equals_the_joined_reference(gappy_book, issue_day):
    pd.testing.assert_frame_equal(gappy_book.bulk_point_forecasts_df(issue_day),
                                  reference_bulk_table(gappy_book, issue_day, "STD", True))


def test_the_bulk_table_takes_its_dates_from_the_first_ticker_with_data(gappy_book):
    bulk = gappy_book.bulk_point_forecasts_df()
    assert list(bulk.columns) == ["Time horizon in years", "BBB - Point forecast", "CCC - Point forecast"]
    assert list(bulk.index) == list(gappy_book._data["BBB"][DAY_2].index) and bulk.index.name == "Forecasted date"
    assert bulk["CCC - Point forecast"].isna().tolist() == [False, True, False, True, False]
    pd.testing.assert_frame_equal(bulk, gappy_book.bulk_point_forecasts_df("2026-12-14"))


def test_the_bulk_table_of_a_day_without_data_is_empty():
    book = make_book({"AAA": {DAY_1: None}, "BBB": {DAY_1: chunk(DAY_1, 0)}})
    assert book.bulk_point_forecasts_df().shape == (0, 0)


def test_the_bulk_table_follows_the_ticker_order():
    book = make_book({ticker: {DAY_1: chunk(DAY_1, 2, offset=i)} for i, ticker in enumerate(["GS", "AA", "MS"])})
    assert list(book.bulk_point_forecasts_df().columns) == [
        "Time horizon in years", "GS - Point forecast", "AA - Point forecast", "MS - Point forecast"]


def test_the_join_step_by_step_gives_the_same_table(gappy_book):
    bulk = pd.DataFrame()
    for ticker in gappy_book.tickers:
        bulk = type(gappy_book)._conditionally_expand_bulk_df(bulk, gappy_book._assemble_bulk_df_chunk(ticker, DAY_2))
    pd.testing.assert_frame_equal(bulk, gappy_book.bulk_point_forecasts_df())


def test_a_ticker_listing_has_no_tables():
    book = make_book(None, tickers=["AAA"], issue_days=[DAY_1], metric=None, mapped=None)
    with pytest.raises(TypeError):
        book.point_forecasts_df()
    with pytest.raises(TypeError):
        book.bulk_point_forecasts_df()
