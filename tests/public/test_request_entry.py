"""The request entry `_get`: its argument checks, the table branch and the choice of book."""

from __future__ import annotations

import time

import pytest

from velquor.velquor.back_end._get import _get
from velquor.velquor.back_end.exceptions import SilentDenialFault
from velquor.velquor.back_end.forecast_book._forecast_book_america import ForecastBookAmerica
from velquor.velquor.back_end.forecast_book.forecast_book import ForecastBook
from velquor.velquor.back_end.forecast_book.request_reader.exceptions import BlankTextFault

from .conftest import signed_in_connections


class Text(str):
    pass


def assert_no_session_left(cursor, service_config, within_seconds=5.0):
    """The community account's database session ends once the client closed its connection (the front
    door passes the close on, so a short delay is allowed)."""
    user = service_config["local_service"]["community_user"]["name"]
    deadline = time.monotonic() + within_seconds
    while True:
        cursor.execute("SELECT count(*) FROM pg_stat_activity WHERE usename = %s", (user,))
        if cursor.fetchone()[0] == 0:
            return
        assert time.monotonic() < deadline, "the connection was left open"
        time.sleep(0.05)


@pytest.mark.parametrize("arguments, named", [
    ({"target": Text("NYSE"), "metric": 5, "table_name": 5}, "target"),
    ({"target": "NYSE", "metric": 5, "table_name": 5}, "metric"),
    ({"target": None, "metric": None, "table_name": Text("metrics")}, "table_name"),
    ({"metric": b"VTS"}, "metric"),
])
def test_the_arguments_are_checked_in_order(arguments, named):
    with pytest.raises(TypeError, match=rf"^Argument '{named}' has incorrect type \(expected str, got \w+\)$"):
        _get(**arguments)


@pytest.mark.parametrize("call", [lambda: _get("NYSE"), lambda: _get(target="NYSE", metrics="VTS")])
def test_a_positional_argument_or_an_unknown_keyword_is_a_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_neither_target_nor_table_is_a_bare_assertion(service):
    with pytest.raises(AssertionError) as raised:
        _get()
    assert raised.value.args == ()
    assert service.connections() == []


@pytest.mark.parametrize("table_name, columns", [
    ("exchanges", ["short_name"]),
    ("metrics", ["short_name", "name", "applicable_to_log_returns", "confidence_level"]),
])
def test_the_table_branch_reads_a_table_and_closes_its_connection(service, service_config, superuser_cursor,
                                                                  table_name, columns):
    table = _get(table_name=table_name, metric="ignored", tickers="ignored")
    assert list(table.columns) == columns and len(table) > 0
    if table_name == "exchanges":
        assert table["short_name"].iloc[-1] == "USA"
    assert [c["outcome"] for c in service.connections()] == ["signed_in"]
    assert_no_session_left(superuser_cursor, service_config)


def test_a_denied_table_names_it_and_closes_the_connection(service, service_config, superuser_cursor):
    with pytest.raises(SilentDenialFault) as raised:
        _get(table_name="securities")
    assert str(raised.value) == "Access to database table 'securities' denied."
    assert len(signed_in_connections(service)) == 1
    assert_no_session_left(superuser_cursor, service_config)


@pytest.mark.parametrize("target, book_class, book_target", [
    (" usa ", ForecastBookAmerica, "USA"),
    ("us", ForecastBookAmerica, "USA"),
    ("nyse", ForecastBook, "NYSE"),
    (" Nasdaq", ForecastBook, "NASDAQ"),
])
def test_the_book_branch_chooses_the_book_after_strip_and_upper_casing(service, data, target, book_class, book_target):
    book = _get(target=target, metric="VTS", tickers=data["dual_listed"][:1], table_name="ignored")
    assert type(book) is book_class
    assert book.target == book_target


def test_a_book_asked_without_position_or_inference_is_long_and_disregards_inference(service, data):
    book = _get(target="NYSE", metric="VTS", tickers=data["nyse_only"][:1])
    assert book.short_position is False and book.disregard_inference is True


def test_an_empty_target_reaches_the_request_reader(service):
    with pytest.raises(BlankTextFault):
        _get(target="", metric="VTS")
    assert service.connections() == []


def test_a_ticker_listing_is_a_book_without_metric(service, data):
    book = _get(target="NASDAQ")
    assert book.metric is None and book.tickers == data["tickers"]["NASDAQ"]
