"""Requests through the request cache against the local service; connections are counted at the
service's front door."""

from __future__ import annotations

import psutil
import pytest

from localservice import control
from velquor.velquor._access_key import INTERNAL_ACCESS_KEY
from velquor.velquor.back_end._store_gateway import StoreGateway
from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.forecast_book.forecast_book import ForecastBook

pytestmark = pytest.mark.service

FEED = "service_feed"  # privileged: paced at 1000 statements a second


@pytest.fixture
def service(service_config, clean_control, monkeypatch):
    """Signed in as the feed account, with an empty request cache and raw-results cache."""
    from velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer import QueryPointer

    monkeypatch.setattr(QueryPointer, "cache", {})
    users = {user["name"]: user for user in service_config["local_service"]["users"]}
    APIConfig.set_credentials(FEED, users[FEED]["api_key"])
    ForecastBook._clear_cache(sleep_duration=0.0)
    yield service_config["local_service"]
    ForecastBook._clear_cache(sleep_duration=0.0)


def request(**changes) -> ForecastBook:
    arguments = dict(target="FX", metric="VaR", tickers=None, first_issue_day=None, last_issue_day=None,
                     forecasted_date=None, short_position=True, confidence_level=95.0, disregard_inference=False,
                     max_number_threads=4)
    arguments.update(changes)
    return ForecastBook(StoreGateway_instance=StoreGateway(INTERNAL_ACCESS_KEY), **arguments)


def test_a_repeated_request_opens_no_connection_and_shares_the_dictionary(service):
    first = request()
    opened, statements = len(control.connections()), len(control.records())
    assert opened >= 1 and first.target == "FX" and first.tickers == service["data"]["tickers"]["FX"]
    assert (first.short_position, first.confidence_level, first.disregard_inference) == (True, 95.0, False)
    second = request()
    assert (len(control.connections()), len(control.records())) == (opened, statements)
    assert vars(second) is vars(first)
    first.marker = "seen by both"
    assert second.marker == "seen by both"


@pytest.mark.parametrize("changes", [dict(max_number_threads=2), dict(short_position=False),
                                     dict(confidence_level=99.0), dict(confidence_level=97.5)])
def test_another_request_fetches_again(service, changes):
    first = request()
    one_request = len(control.connections())
    second = request(**changes)
    assert len(control.connections()) == 2 * one_request and vars(second) is not vars(first)
    assert second.confidence_level == changes.get("confidence_level", 95.0)


def test_without_caching_nothing_is_shared(service, monkeypatch):
    monkeypatch.setattr(APIConfig, "allow_caching", False)
    first = request()
    one_request = len(control.connections())
    second = request()
    assert len(control.connections()) == 2 * one_request and vars(second) is not vars(first)


def test_little_free_memory_empties_the_cache(service, monkeypatch):
    class Memory:
        available = 499_999_999

    first = request()
    one_request = len(control.connections())
    monkeypatch.setattr(psutil, "virtual_memory", lambda: Memory)
    second = request()
    Memory.available = 500_000_000
    third = request()
    assert len(control.connections()) == 2 * one_request and vars(second) is not vars(first) and vars(third) is vars(second)


def test_a_failed_request_is_not_cached(service):
    control.fail_next_connection("too many connections for role", count=2)  # both attempts of the gateway
    with pytest.raises(ConnectionError):
        request()
    refused = len(control.connections())
    book = request()
    assert book.metric == "VaR" and len(control.connections()) > refused


def test_a_partial_result_is_returned_but_not_stored(service):
    ticker = service["data"]["tickers"]["FX"][-1]
    changes = dict(metric="STD", short_position=False, confidence_level=None, tickers=ticker,
                   first_issue_day="2026-10-29", last_issue_day="2026-11-03")
    first = request(**changes)
    one_request = len(control.connections())
    assert any(first._data[ticker][day] is None for day in first.issue_days)
    second = request(**changes)
    assert len(control.connections()) == 2 * one_request and vars(second) is not vars(first)


def test_a_merge_leaves_the_cached_entry_and_its_key_alone(service):
    tickers = service["data"]["tickers"]
    nasdaq_request = dict(target="NASDAQ", metric="STD", short_position=False, confidence_level=None,
                          tickers=tickers["NASDAQ"][:2])
    nasdaq = request(**nasdaq_request)
    one_request = len(control.connections())
    key_items = list(nasdaq.tickers)
    nyse = request(target="NYSE", metric="STD", short_position=False, confidence_level=None,
                   tickers=tickers["NYSE"][:2])
    merged = nasdaq + nyse
    assert merged is nasdaq and len(merged.tickers) == len(set(tickers["NASDAQ"][:2] + tickers["NYSE"][:2]))
    again = request(**nasdaq_request)
    assert len(control.connections()) == 2 * one_request and vars(again) is not vars(merged)
    assert again.tickers == key_items and list(again._data) == key_items
