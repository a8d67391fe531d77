"""`roster_symbols` against the local service: one exchange, a date, the US union on two threads."""

from __future__ import annotations

import datetime as dt
import threading

import pydantic
import pytest

from velquor.velquor.back_end._get import _get
from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.forecast_book.request_reader.exceptions import BlankTextFault
from velquor.velquor.front_end import roster_symbols as roster_module
from velquor.velquor.front_end.roster_symbols import roster_symbols

from .conftest import signed_in_connections

pytestmark = pytest.mark.service


def test_an_exchange_is_listed_as_the_request_gives_it(service, data):
    assert roster_symbols("nyse") == data["tickers"]["NYSE"]
    assert roster_symbols(target=" NASDAQ ") == data["tickers"]["NASDAQ"]


@pytest.mark.parametrize("as_date", [False, True])
def test_an_issue_day_lists_that_day_only(service, data, as_date):
    halted, halt_day = data["halts"][0]["ticker"], data["halts"][0]["issue_day"]
    day = dt.date.fromisoformat(halt_day) if as_date else halt_day
    assert roster_symbols("NYSE", day) == [t for t in data["tickers"]["NYSE"] if t != halted]


def test_the_us_union_is_listed_on_two_threads_at_once(service, data, monkeypatch):
    # Each exchange's listing waits at a barrier for the other: listed one after the other, the first
    # would wait alone and break it. The listing still goes to the service; only its start is held.
    both_listing = threading.Barrier(2, timeout=20)
    listed_on = set()

    def listing_beside_the_other(target, issue_day, /):
        both_listing.wait()
        listed_on.add(threading.get_ident())
        return original(target, issue_day)

    original = roster_module._roster_symbols
    monkeypatch.setattr(roster_module, "_roster_symbols", listing_beside_the_other)
    threads_before = threading.active_count()
    tickers = roster_symbols(" usa ")
    assert tickers == sorted(set(data["tickers"]["NASDAQ"]) | set(data["tickers"]["NYSE"]))
    assert len(tickers) == len(set(tickers)) and set(data["dual_listed"]) <= set(tickers)
    assert threading.active_count() == threads_before
    assert len(listed_on) == 2 and threading.get_ident() not in listed_on
    assert len(signed_in_connections(service)) == 2


def test_a_failed_listing_of_the_us_union_leaves_no_thread(service, monkeypatch):
    failure = ConnectionError("NYSE is out of reach")
    listed_on = []

    def listing(target, issue_day, /):
        listed_on.append(threading.current_thread())
        if target == "NYSE":
            raise failure
        return ["AAPL"]

    monkeypatch.setattr(roster_module, "_roster_symbols", listing)
    with pytest.raises(ConnectionError) as raised:
        roster_symbols("US")
    assert raised.value is failure
    assert len(listed_on) == 2 and not any(thread.is_alive() for thread in listed_on)


def test_the_result_is_a_new_list(service, data):
    listed = roster_symbols("NYSE")
    assert listed is not _get(target="NYSE").tickers
    listed.append("ZZZZ")
    assert roster_symbols("NYSE") == data["tickers"]["NYSE"]
    assert roster_symbols("US") is not roster_symbols("US")


@pytest.mark.parametrize("target, error", [("NYSE", None), ("", BlankTextFault)])
def test_caching_is_enforced_for_the_call_and_restored_after(service, monkeypatch, target, error):
    monkeypatch.setattr(APIConfig, "allow_caching", False)
    seen = []
    original = roster_module._roster_symbols
    monkeypatch.setattr(roster_module, "_roster_symbols",
                        lambda *args: seen.append(APIConfig.allow_caching) or original(*args))
    if error:
        with pytest.raises(error):
            roster_symbols(target)
    else:
        roster_symbols(target)
        connections = len(service.connections())
        roster_symbols(target)
        assert len(service.connections()) == connections, "the repeated listing came from the cache"
    assert set(seen) == {True}
    assert APIConfig.allow_caching is False


def test_a_failing_nyse_listing_fails_the_us_call(service, monkeypatch):
    class Refused(Exception):
        pass

    original = roster_module._roster_symbols

    def listing(target, issue_day):
        if target == "NYSE":
            raise Refused(target)
        return original(target, issue_day)

    monkeypatch.setattr(roster_module, "_roster_symbols", listing)
    with pytest.raises(Refused, match="^NYSE$"):
        roster_symbols("US")


class Text(str):
    pass


def test_wrong_arguments_are_refused(service):
    with pytest.raises(pydantic.ValidationError):
        roster_symbols(5)
    with pytest.raises(pydantic.ValidationError):
        roster_symbols("NYSE", "2026-12-15", "extra")
    with pytest.raises(TypeError, match=r"^Argument 'target' has incorrect type \(expected str, got Text\)$"):
        roster_module._roster_symbols(Text("NYSE"), None)
    assert service.connections() == []
