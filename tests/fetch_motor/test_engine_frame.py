"""The engine's frame, on a scripted gateway: construction, the lookups side by side, the checks
after them, the ticker listing and leaving."""

from __future__ import annotations

import threading
import time

import pytest

from velquor.velquor.back_end.exceptions import FetchCallFault, NoPlanFault
from velquor.velquor.back_end.forecast_book.fetch_motor import FetchMotor
from velquor.velquor.back_end.forecast_book.fetch_motor.exceptions import MissingIssueDaysFault
from velquor.velquor.back_end.forecast_book.request_reader._utils.frozen_seq import FrozenSeq
from velquor.velquor.back_end.forecast_book.request_reader.exceptions import AbsentSymbolsFault

from tests.support.common import Text, incorrect_type

from .conftest import DAY_2, DAY_3, REQUEST

pytestmark = pytest.mark.usefixtures("privileged_user")


class Tickers(FrozenSeq):
    pass


@pytest.mark.parametrize("name, value, expected", [
    ("target", None, "str"),
    ("metric", b"STD", "str"),
    ("tickers", ["AAA"], "FrozenSeq"),
    ("first_issue_day", b"2026-12-14", "str"),
    ("last_issue_day", 20261215, "str"),
    ("forecasted_date", Text("2026-12-16"), "str"),
    ("short_position", False, "str"),
    ("confidence_level", 95, "float"),
    ("max_number_threads", 8.0, "int"),
    ("max_number_threads", True, "int"),
    ("max_number_threads", None, "int"),
])
def test_each_argument_is_checked_by_its_exact_type(gateway, name, value, expected):
    with pytest.raises(TypeError) as refused:
        FetchMotor(gateway, **dict(REQUEST, **{name: value}))
    assert str(refused.value) == incorrect_type(name, expected, type(value).__name__)


def test_the_first_failing_check_is_reported_and_loose_arguments_pass(gateway):
    with pytest.raises(TypeError, match="'metric'"):
        FetchMotor(gateway, **dict(REQUEST, metric=1, confidence_level=95))
    with pytest.raises(TypeError):
        FetchMotor(gateway, *list(REQUEST.values())[:-1])  # one argument short
    tickers = Tickers(["AAA"])
    engine = FetchMotor(object(), **dict(REQUEST, tickers=tickers, disregard_inference=[]))
    assert engine.tickers is tickers and engine.disregard_inference == []


@pytest.mark.parametrize("target, kept, asset_class, exchange", [
    ("_NASDAQ", "NASDAQ", "equity", "NASDAQ"),
    ("__NYSE", "_NYSE", "equity", "_NYSE"),
    ("_", "", "equity", ""),
    ("FX", "FX", "currency", "N/A"),
    ("CRYPTO", "CRYPTO", "cryptocurrency", "N/A"),
    ("fx", "fx", "equity", "fx"),
])
def test_the_target_gives_the_asset_class_and_the_exchange(make_engine, target, kept, asset_class, exchange):
    engine = make_engine(target=target)
    assert (engine.target, engine.asset_class, engine.exchange) == (kept, asset_class, exchange)
    assert engine.issue_days == [] and engine.data is None and engine.metric_is_mapped_to_real_line is None


def test_an_empty_target_is_out_of_range(make_engine):
    with pytest.raises(IndexError):
        make_engine(target="")


@pytest.mark.parametrize("metric, tickers, lookups", [
    (None, None, ["issue_days"]),
    ("STD", ["AAA", "BBB"], ["issue_days", "asset_class_id", "exchange_id", "metric_metadata"]),
    ("STD", None, ["issue_days", "asset_class_id", "exchange_id", "metric_metadata", "tickers"]),
])
def test_the_lookups_run_at_once_one_thread_each(make_engine, gateway, metric, tickers, lookups):
    arrived = threading.Barrier(len(lookups), timeout=5)  # breaks unless every lookup waits at once

    def meet(answer):
        return lambda parameters: (arrived.wait(), answer)[1]

    for kind in lookups:
        gateway.lookups[kind] = meet(gateway.lookups[kind])
    with make_engine(metric=metric, tickers=tickers) as engine:
        pass
    lookup_calls = [call for call in gateway.calls if call[0] != "chunk"]
    if metric is None:
        lookup_calls = lookup_calls[:1]  # the listing's ticker statement follows on the entering thread
    assert sorted(call[0] for call in lookup_calls) == sorted(lookups)
    assert len({call[4] for call in lookup_calls}) == len(lookups)
    assert engine.issue_days == [DAY_2, DAY_3]
    expected_flags = {
        "issue_days": {"method": "get", "cache_result": False, "coerce_to_iterable": True},
        "asset_class_id": {"method": "get", "cache_result": True, "coerce_to_iterable": False},
        "exchange_id": {"method": "get", "cache_result": True, "coerce_to_iterable": False},
        "metric_metadata": {"method": "get", "cache_result": True, "coerce_to_iterable": False},
        "tickers": {"method": "get_with_backoff", "coerce_to_iterable": True},
    }
    assert all(call[3] == expected_flags[call[0]] for call in lookup_calls)


def test_the_first_failure_in_time_is_raised_once_every_lookup_has_ended(make_engine, gateway):
    late, early = FetchCallFault("late"), NoPlanFault()
    slow_lookup_ended = []
    gateway.lookups["asset_class_id"] = lambda parameters: (time.sleep(0.3), (_ for _ in ()).throw(late))
    gateway.lookups["metric_metadata"] = early
    gateway.lookups["exchange_id"] = lambda parameters: (time.sleep(0.5), slow_lookup_ended.append(True), 11)[2]
    with pytest.raises(NoPlanFault) as raised:
        make_engine().__enter__()
    assert raised.value is early
    assert slow_lookup_ended == [True]
    assert gateway.of_kind("chunk") == []


def test_no_issue_day_is_reported_before_missing_tickers(make_engine, gateway):
    gateway.lookups["issue_days"] = []
    gateway.lookups["tickers"] = []
    with pytest.raises(MissingIssueDaysFault, match="^Inferred set of issue days is empty.$"):
        make_engine().__enter__()


def test_a_data_request_without_tickers_fails(make_engine, gateway):
    gateway.lookups["tickers"] = []
    with pytest.raises(AbsentSymbolsFault) as raised:
        make_engine().__enter__()
    assert raised.value.args in ((), (None,))


def test_a_listing_with_tickers_given_is_a_broken_assumption(make_engine):
    with pytest.raises(AssertionError):
        make_engine(metric=None, tickers=["AAA"]).__enter__()


def test_a_listing_lists_under_the_stand_in_metric_between_the_issue_days_found(make_engine, gateway):
    with make_engine(metric=None) as engine:
        pass
    assert engine.tickers == ["AAA", "BBB"] and engine.metric is None and engine.data is None
    assert (engine.first_issue_day, engine.last_issue_day) == ("2026-12-14", "2026-12-15")
    _, sql, parameters, flags, _ = gateway.of_kind("tickers")[0]
    assert flags["method"] == "get_with_backoff" and flags["coerce_to_iterable"]
    assert parameters[1] == "STD" and DAY_2 in parameters and DAY_3 in parameters
    assert not any(hasattr(engine, name) for name in ("asset_class_id", "exchange_id", "metric_id", "plan_id"))


def test_a_failing_listing_leaves_the_metric_absent(make_engine, gateway):
    gateway.lookups["tickers"] = FetchCallFault("refused")
    engine = make_engine(metric=None)
    with pytest.raises(FetchCallFault):
        engine.__enter__()
    assert engine.metric is None


@pytest.mark.parametrize("first, last, expected_first, expected_last", [
    (None, None, "latest", "latest"),
    (None, "2026-12-14", "2026-12-14", "2026-12-14"),
    ("2026-12-11", None, "2026-12-11", "latest"),
])
def test_missing_boundary_issue_days(make_engine, first, last, expected_first, expected_last):
    engine = make_engine(first_issue_day=first, last_issue_day=last)
    engine.parse_boundary_issue_days()
    named = {"latest": engine.latest_issue_day}
    assert engine.first_issue_day == named.get(expected_first, expected_first)
    assert engine.last_issue_day == named.get(expected_last, expected_last)


@pytest.mark.parametrize("answer, error, message", [
    (None, TypeError, "No metric matches metric 'STD'"),
    ([(31, 21, True), (32, 21, True)], ValueError, "2 metrics match metric 'STD'"),
    ([(31, 21, True), (32, 21, True), (33, 21, True)], ValueError, "3 metrics match metric 'STD'"),
])
def test_the_metric_lookup_needs_exactly_one_row(make_engine, gateway, answer, error, message):
    gateway.lookups["metric_metadata"] = answer
    engine = make_engine(tickers=["AAA"])
    with pytest.raises(error, match=message):
        engine.__enter__()
    assert not hasattr(engine, "metric_id") and not hasattr(engine, "plan_id")
    assert engine.metric_is_mapped_to_real_line is None


def test_leaving_drops_only_the_gateway_and_swallows_nothing(make_engine):
    engine = make_engine(tickers=["AAA"])
    with pytest.raises(KeyError):
        with engine:
            raise KeyError("the caller's")
    assert engine.db_api is None
    assert list(engine.tickers) == ["AAA"] and engine.issue_days == [DAY_2, DAY_3] and set(engine.data) == {"AAA"}
    assert engine.__exit__() is None
