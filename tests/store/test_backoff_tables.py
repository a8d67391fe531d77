"""The store gateway's back-off on the service's rate limits and its two reference tables,
against the local service."""

from __future__ import annotations

import backoff
import pytest

from localservice import control

from velquor.velquor._access_key import INTERNAL_ACCESS_KEY as KEY
from velquor.velquor.back_end import _store_gateway
from velquor.velquor.back_end._store_gateway import StoreGateway
from velquor.velquor.back_end.exceptions import (
    DailyRateLimitExceededError,
    FetchCallFault,
    RateLimitExceededError,
    SilentDenialFault,
)
from velquor.velquor.back_end.forecast_book._utils.text_kit import header

pytestmark = pytest.mark.service

TIER = "standard"  # the ordinary account's


class StopRetrying(Exception):
    """Ends a back-off from inside its first wait."""


def stop():
    raise StopRetrying


def lift_limit():
    control.set_rate_limit(TIER, per_window=None, per_day=None)


def outcomes():
    return [record["outcome"] for record in control.records()]


class TestBackoff:
    def test_two_rate_limit_answers_then_data(self, enter_gateway, waits):
        gateway = enter_gateway("ordinary_user")
        control.set_rate_limit(TIER, per_window=1, window_seconds=60)
        assert gateway.get_with_backoff("SELECT 1", KEY) == 1  # uses the window's one statement
        waits.on_wait[2] = lift_limit
        assert gateway.get_with_backoff("SELECT %s::int", KEY, parameters=(2,), coerce_to_iterable=True) == [2]
        assert waits.bounds == [1, 2]
        records = control.records()[1:]
        assert [record["outcome"] for record in records] == ["rate_limited", "rate_limited", "forwarded"]
        assert all(record["exempt"] is False for record in records)
        assert len({record["raw"] for record in records}) == 3  # each attempt is sealed afresh

    def test_waits_double_up_to_five_minutes(self, enter_gateway, waits):
        gateway = enter_gateway("ordinary_user")
        control.set_rate_limit(TIER, per_window=0)
        waits.on_wait[11] = lift_limit
        assert gateway.get_with_backoff("SELECT 3", KEY) == 3
        assert waits.bounds == [1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300]

    def test_the_back_off_has_no_limit_of_tries(self, enter_gateway, waits):
        gateway = enter_gateway("ordinary_user")
        control.set_rate_limit(TIER, per_window=0)
        waits.most = 30
        waits.on_wait[30] = lift_limit
        assert gateway.get_with_backoff("SELECT 5", KEY) == 5
        assert outcomes() == ["rate_limited"] * 30 + ["forwarded"]

    def test_the_waits_are_drawn_with_full_jitter(self):
        assert _store_gateway.full_jitter is backoff.full_jitter and _store_gateway.expo is backoff.expo

    def test_the_rate_limit_answer_becomes_the_error_it_names(self, enter_gateway, waits):
        gateway = enter_gateway("ordinary_user")
        control.set_rate_limit(TIER, per_window=2, window_seconds=60)
        for _ in range(2):
            gateway.get_with_backoff("SELECT 1", KEY)
        waits.on_wait[1] = stop
        with pytest.raises(StopRetrying) as raised:
            gateway.get_with_backoff("SELECT 1", KEY)
        limit = raised.value.__context__
        assert type(limit) is RateLimitExceededError
        assert limit.args == ("Limit of 2 statements per 60 seconds exceeded.",)
        assert limit.__cause__ is None and limit.__suppress_context__

    def test_daily_limit_reaches_the_caller_at_once(self, enter_gateway, waits):
        gateway = enter_gateway("ordinary_user")
        control.set_rate_limit(TIER, per_day=0)
        with pytest.raises(DailyRateLimitExceededError) as raised:
            gateway.get_with_backoff("SELECT 1", KEY)
        assert raised.value.args == ("Limit of 0 statements per day exceeded.",)
        assert raised.value.__cause__ is None and raised.value.__suppress_context__
        assert waits.bounds == [] and outcomes() == ["rate_limited"]

    def test_other_failures_are_not_retried(self, enter_gateway, waits):
        gateway = enter_gateway("ordinary_user")
        with pytest.raises(FetchCallFault):
            gateway.get_with_backoff("SELEC 1", KEY)
        with pytest.raises(TypeError, match="Argument 'access_key' has incorrect type"):
            gateway.get_with_backoff("SELECT 1", None)
        assert waits.bounds == []

    @pytest.mark.parametrize("text, args", [
        ("RateLimitExceededError", ()),
        ("RateLimitExceededError()", ()),
        ("RateLimitExceededError('a', 2, -1.5, None, True, (1, 'b'), [3], {'k': {4}})",
         ("a", 2, -1.5, None, True, (1, "b"), [3], {"k": {4}})),
        ("RateLimitExceededError(('one tuple',))", (("one tuple",),)),
    ], ids=["bare-name", "no-arguments", "literals", "one-tuple"])
    def test_arguments_are_read_as_literals(self, enter_gateway, waits, text, args):
        gateway = enter_gateway("superuser")
        waits.on_wait[1] = stop
        with pytest.raises(StopRetrying) as raised:
            gateway.get_with_backoff("SELECT %s::text", KEY, parameters=(text,))
        limit = raised.value.__context__
        assert type(limit) is RateLimitExceededError and limit.args == args

    @pytest.mark.parametrize("text", [
        "RateLimitExceededError(__import__('pathlib').Path({marker!r}).touch())",
        "DailyRateLimitExceededError(open({marker!r}, 'w'))",
        "RateLimitExceededError('a'",
        "RateLimitExceededError ('a')",
        "RateLimitExceededError: too many",
        "RateLimitExceededError(message='a')",
        "RateLimitExceededError(*['a'])",
        "RateLimitExceededError('a') + ('b')",
        "RateLimitExceededError('a')('b')",
        "RateLimitExceededErrors('a')",
        "DailyRateLimitExceededError(1 + 1)",
    ], ids=["code", "daily-code", "unclosed", "space", "colon", "keyword", "starred", "sum", "called-twice",
            "other-name", "arithmetic"])
    def test_other_forms_fail_the_call_without_a_retry(self, enter_gateway, waits, tmp_path, text):
        marker = tmp_path / "ran"
        text = text.format(marker=str(marker))
        gateway = enter_gateway("superuser")
        with pytest.raises(FetchCallFault) as raised:
            gateway.get_with_backoff("SELECT %s::text", KEY, parameters=(text,))
        assert str(raised.value) == f"The service's rate-limit answer '{text}' cannot be read."
        assert not isinstance(raised.value, RateLimitExceededError)
        assert raised.value.__cause__ is None and raised.value.__suppress_context__
        assert waits.bounds == [] and not marker.exists()


@pytest.mark.parametrize("text, recognised", [
    ("RateLimitExceededError", True),
    ("RateLimitExceededError('Limit of 2 statements per 0.5 seconds exceeded.')", True),
    ("DailyRateLimitExceededError('x')", True),
    (" RateLimitExceededError", False),
    ("ratelimitexceedederror", False),
    ("DailyRateLimit", False),
    ("", False),
])
def test_rate_limit_texts_are_recognised_by_their_start(text, recognised):
    assert StoreGateway.references_rate_limit_exceeded_error(s=text) is recognised


@pytest.mark.service
def test_the_rate_limit_test_is_called_through_the_class(enter_gateway, waits, monkeypatch):
    gateway = enter_gateway("superuser")
    seen = []

    def recognise_nothing(s):
        seen.append(s)
        return False

    monkeypatch.setattr(StoreGateway, "references_rate_limit_exceeded_error", staticmethod(recognise_nothing))
    answer = "RateLimitExceededError('Limit of 1 statements per 60 seconds exceeded.')"
    # A cell the replaced test does not recognise is an ordinary result: coerced, and not retried.
    assert gateway.get_with_backoff("SELECT %s", KEY, parameters=(answer,), coerce_to_iterable=True) == [answer]
    assert seen == [answer] and waits.bounds == []


def test_rate_limit_test_takes_an_exact_text():
    with pytest.raises(TypeError, match="Argument 's' has incorrect type"):
        StoreGateway.references_rate_limit_exceeded_error(b"RateLimitExceededError")


def superuser_rows(gateway, statement):
    return gateway.get(statement, KEY)


class TestTables:
    def test_exchanges(self, enter_gateway, raw_results_cache):
        gateway = enter_gateway("ordinary_user")
        frame = gateway.get_table("exchanges", KEY)
        assert list(frame.columns) == ["short_name"] and list(frame.index) == list(range(len(frame)))
        exchanges = list(frame["short_name"])
        assert exchanges[-1] == "USA" and sorted(exchanges[:-1]) == ["NASDAQ", "NYSE"]
        (record,) = control.records()
        assert record["exempt"] is True and "N/A" in record["statement"]
        assert raw_results_cache == {}

    def test_metrics(self, enter_gateway):
        frame = enter_gateway("ordinary_user").get_table("metrics", KEY)
        assert list(frame.columns) == ["short_name", "name", "applicable_to_log_returns", "confidence_level"]
        stored = enter_gateway("superuser").get(
            "SELECT short_name, name, applicable_to_log_returns, confidence_level FROM public_metrics", KEY)
        expected = [(short, header(name), applicable, level) for short, name, applicable, level in stored
                    if short != "N/A"]
        assert [tuple(row) for row in frame.itertuples(index=False)] == expected
        assert "Value at risk" in set(frame["name"]) and "VaR" in set(frame["short_name"])
        assert {type(cell) for cell in frame["applicable_to_log_returns"]} == {bool}
        assert all(frame.dtypes == object)

    @pytest.mark.parametrize("name", ["users", "Metrics", "public_metrics", "exchanges ", ""])
    def test_other_tables_are_denied_before_anything_is_sent(self, enter_gateway, name):
        gateway = enter_gateway("ordinary_user")
        with pytest.raises(SilentDenialFault) as raised:
            gateway.get_table(name, "the key is not looked at")
        assert str(raised.value) == f"Access to database table '{name}' denied."
        assert control.records() == []

    def test_wrong_access_key_is_a_fetch_failure_not_a_denial(self, enter_gateway):
        with pytest.raises(FetchCallFault, match="^Wrong access key.$"):
            enter_gateway("ordinary_user").get_table("exchanges", "not the key")
        assert control.records() == []

    @pytest.mark.parametrize("arguments, name", [
        ((b"exchanges", KEY), "table_name"),
        (("exchanges", None), "access_key"),
    ])
    def test_arguments_must_be_exact_texts(self, enter_gateway, arguments, name):
        with pytest.raises(TypeError, match=f"Argument '{name}' has incorrect type"):
            enter_gateway("ordinary_user").get_table(*arguments)

    @pytest.mark.parametrize("condition, expected", [
        ("short_name = 'NYSE'", [["NYSE"], ["USA"]]),
        ("false", [["USA"]]),
    ], ids=["one-exchange", "none"])
    def test_exchanges_of_one_row_or_none(self, enter_gateway, condition, expected):
        gateway = enter_gateway("ordinary_user")
        frame = gateway._StoreGateway__get_table(f"SELECT short_name FROM exchanges WHERE {condition}", KEY,
                                                 "short_name", "exchanges")
        assert frame.values.tolist() == expected and list(frame.index) == list(range(len(expected)))

    def test_metrics_of_one_row(self, enter_gateway):
        columns = "short_name, name, applicable_to_log_returns, confidence_level"
        frame = enter_gateway("ordinary_user")._StoreGateway__get_table(
            f"SELECT {columns} FROM public_metrics WHERE short_name = 'GPR'", KEY, columns, "public_metrics")
        assert frame.values.tolist() == [["GPR", "Gain probability", False, None]]

    def test_table_helpers(self):
        assert [StoreGateway._parse_table_name(name) for name in ("metrics", "exchanges")] == [
            "public_metrics", "exchanges"]
        assert StoreGateway._define_table_columns("exchanges") == "short_name"
        assert StoreGateway._define_table_columns("public_metrics") == (
            "short_name, name, applicable_to_log_returns, confidence_level")
