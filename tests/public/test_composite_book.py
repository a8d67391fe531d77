"""The composite US book against the local service: NASDAQ first, NYSE for the rest, merged."""

from __future__ import annotations

import datetime as dt

import pytest

from localservice.dataset import EXCHANGES
from velquor.velquor._access_key import INTERNAL_ACCESS_KEY
from velquor.velquor.back_end._get import _get
from velquor.velquor.back_end._store_gateway import StoreGateway
from velquor.velquor.back_end.exceptions import NoPlanFault
from velquor.velquor.back_end.forecast_book._forecast_book_america import CustomException, ForecastBookAmerica
from velquor.velquor.back_end.forecast_book.fetch_motor.exceptions import AbsentValuesFault
from velquor.velquor.back_end.forecast_book.forecast_book import ForecastBook
from velquor.velquor.back_end.forecast_book.request_reader.exceptions import AbsentSymbolsFault

from .conftest import chunk_tickers, signed_in_connections

pytestmark = pytest.mark.service


def composite(tickers, target="USA", **request):
    request.setdefault("metric", "VTS")
    return _get(target=target, tickers=tickers, disregard_inference=False, **request)


def test_the_three_absent_errors_are_the_caught_ones():
    assert CustomException == (AbsentSymbolsFault, AbsentValuesFault, NoPlanFault)


def test_us_and_usa_give_the_same_book_with_target_usa(service, data):
    tickers = [data["nasdaq_only"][0], data["nyse_only"][0]]
    usa, us = composite(tickers, "USA"), composite(tickers, " us ")
    assert type(usa) is type(us) is ForecastBookAmerica
    assert usa.target == us.target == "USA"
    assert usa.tickers == us.tickers == sorted(tickers) and type(usa.tickers) is list
    assert usa.bulk_point_forecasts_df().equals(us.bulk_point_forecasts_df())
    with pytest.raises(AttributeError):
        usa.custom_exc


def test_tickers_all_on_nasdaq_leave_nyse_untouched(service, data):
    tickers = data["nasdaq_only"][:2] + data["dual_listed"][:1]
    book = composite(tickers)
    assert book.target == "USA" and book.tickers == sorted(tickers)
    assert set(book.active_tickers) == set(tickers)
    assert len(signed_in_connections(service)) == 1, "NYSE must not connect"
    assert chunk_tickers(service, "NYSE") == set()


def test_tickers_all_on_nyse_come_from_nyse(service, data):
    tickers = data["nyse_only"][:2]
    book = composite(tickers)
    assert book.target == "USA" and book.tickers == sorted(tickers)
    assert chunk_tickers(service, "NYSE") == set(tickers)
    assert len(signed_in_connections(service)) == 2


def test_split_tickers_ask_nyse_only_for_those_without_nasdaq_data(service, data):
    nasdaq, nyse = data["nasdaq_only"][:2], data["nyse_only"][:2]
    book = composite(nyse + nasdaq)
    assert chunk_tickers(service, "NASDAQ") >= set(nasdaq)
    assert chunk_tickers(service, "NYSE") == set(nyse)
    assert book.tickers == sorted(nasdaq + nyse)
    assert set(book.active_tickers) == set(nasdaq + nyse)
    table = book.bulk_point_forecasts_df()
    assert list(table.columns) == ["Time horizon in years"] + [f"{t} - Point forecast" for t in sorted(nasdaq + nyse)]
    assert not table.isna().any().any()


def test_the_exchange_cache_entries_keep_their_targets(service, data):
    tickers = [data["nasdaq_only"][0], data["nyse_only"][0]]
    first = composite(tickers)
    connections = len(signed_in_connections(service))
    nasdaq_entry = ForecastBook(StoreGateway_instance=StoreGateway(INTERNAL_ACCESS_KEY), target="_NASDAQ",
                                metric="VTS", tickers=tickers, first_issue_day=None, last_issue_day=None,
                                forecasted_date=None, short_position=False, confidence_level=None,
                                disregard_inference=False, max_number_threads=None)
    assert len(signed_in_connections(service)) == connections, "the composite's NASDAQ entry answered it"
    assert nasdaq_entry.target == "NASDAQ" and first.target == "USA"
    assert nasdaq_entry.__dict__ is not first.__dict__


@pytest.fixture
def exchange_attempts(monkeypatch):
    """(exchange, custom_exc after the attempt) of every exchange book the composite book tries."""
    attempts = []
    original = ForecastBookAmerica._ForecastBookAmerica__construct_forecast_book

    def recording(self, *, target, **kwargs):
        try:
            return original(self, target=target, **kwargs)
        finally:
            attempts.append((target, self.__dict__.get("custom_exc")))

    monkeypatch.setattr(ForecastBookAmerica, "_ForecastBookAmerica__construct_forecast_book", recording)
    return attempts


def test_both_absent_raise_the_nyse_error_itself(service, data, exchange_attempts):
    with pytest.raises(NoPlanFault) as raised:  # the community account lacks the risk plan
        composite([data["nasdaq_only"][0]], metric="VaR", confidence_level=99.0)
    (nasdaq, nasdaq_error), (nyse, nyse_error) = exchange_attempts
    assert (nasdaq, nyse) == ("NASDAQ", "NYSE")
    assert isinstance(nasdaq_error, NoPlanFault) and nasdaq_error is not nyse_error
    assert raised.value is nyse_error
    assert raised.value.__cause__ is None


def test_a_connection_error_during_nasdaq_stops_before_nyse(service, data, exchange_attempts):
    service.set_front_door("stopped")
    with pytest.raises(ConnectionError):
        composite([data["nasdaq_only"][0], data["nyse_only"][0]])
    assert [exchange for exchange, _ in exchange_attempts] == ["NASDAQ"]


@pytest.mark.parametrize("tickers, error, text", [
    (None, TypeError, "Argument `tickers` cannot be `None` if `target` is 'USA'."),
    ([], AbsentSymbolsFault, "Provided set of tickers is empty."),
])
def test_missing_tickers_are_refused_before_the_gateway_is_used(service, tickers, error, text):
    with pytest.raises(error, match=f"^{text}$".replace("`", r"\`").replace(".", r"\.")):
        composite(tickers, target="US")
    assert service.connections() == []


def test_positional_arguments_are_refused():
    with pytest.raises(TypeError, match="positional"):
        ForecastBookAmerica("USA")


def publish_halted_chunk(cursor, ticker: str, halt_day: str) -> None:
    """Publishes the halted ticker's chunk of the halt day: the last issue day's rows, issued a day early."""
    cursor.execute("""
        INSERT INTO forecast_records
        SELECT r.security_id, r.asset_class_id, r.plan_id, %(halt_day)s, r.exchange_id, r.metric_id,
               r.forecasted_date, r.time_horizon_in_years, r.point_forecast, r.full_standard_error
        FROM   forecast_records r JOIN securities s ON s.id = r.security_id
        WHERE  s.ticker = %(ticker)s AND r.exchange_id = %(nyse)s
          AND  r.issue_day = (SELECT MAX(issue_day) FROM forecast_records WHERE exchange_id = %(nyse)s)""",
                   {"halt_day": halt_day, "ticker": ticker, "nyse": EXCHANGES["NYSE"]})


def unpublish_halted_chunk(cursor, ticker: str, halt_day: str) -> None:
    cursor.execute("""DELETE FROM forecast_records r USING securities s
                      WHERE s.id = r.security_id AND s.ticker = %s AND r.issue_day = %s""", (ticker, halt_day))


def test_a_repeated_request_after_new_nyse_data_is_answered(service, data, superuser_cursor):
    halted, halt_day = data["halts"][0]["ticker"], data["halts"][0]["issue_day"]
    tickers = [data["nasdaq_only"][0], halted]
    first = composite(tickers, first_issue_day=halt_day, last_issue_day=halt_day)
    assert list(first.active_tickers) == [data["nasdaq_only"][0]]
    publish_halted_chunk(superuser_cursor, halted, halt_day)
    try:
        again = composite(tickers, first_issue_day=halt_day, last_issue_day=halt_day)
    finally:
        unpublish_halted_chunk(superuser_cursor, halted, halt_day)
    assert again.target == "USA"
    assert set(again.active_tickers) == set(tickers)
    assert again.issue_days == [dt.date.fromisoformat(halt_day)]
    assert first.active_tickers == [data["nasdaq_only"][0]], "the first result is not changed by the second"
