"""Statements through the store gateway against the local service: what reaches the server, the
shapes of results, and the package's errors for failed statements."""

from __future__ import annotations

import logging
import threading
from concurrent.futures import ThreadPoolExecutor

import psycopg2
import pytest
from cryptography.fernet import Fernet

from localservice import control

from velquor.velquor._access_key import INTERNAL_ACCESS_KEY as KEY
from velquor.velquor.back_end import _store_gateway
from velquor.velquor.back_end._client_full_address import get_client_full_address
from velquor.velquor.back_end._store_gateway import StoreGateway
from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.exceptions import (
    FetchCallFault,
    LinkLostFault,
    NoPlanFault,
    QueryWaitTimeoutError,
)

from tests.support.common import STATEMENT_MARKER as MARKER

pytestmark = pytest.mark.service

# The risk plan's NYSE equities of January 2026, which the core-only account may not read.
RISK_PARTITION = "forecast_records_1_23_2026_1_11"


@pytest.fixture
def address_calls(monkeypatch):
    """Every call of the client address companion; the real address is still returned."""
    calls = []

    def recording_address():
        calls.append(True)
        return get_client_full_address()

    monkeypatch.setattr(_store_gateway, "get_client_full_address", recording_address)
    return calls


def opened(raw: bytes) -> bytes:
    """The payload of a sealed statement, opened with the service's key."""
    return Fernet(APIConfig.CIPHER_KEY).decrypt(raw)


def arrived():
    return control.records()


class TestWireForm:
    def test_superuser_sends_the_compressed_statement_alone(self, enter_gateway, raw_results_cache, monkeypatch,
                                                            address_calls):
        gateway = enter_gateway("superuser")
        monkeypatch.setattr(APIConfig, "_using_community_user", lambda: pytest.fail("community test consulted"))
        plain = "\n    SELECT  'a  b',\n           '%%'\n    "
        bound = "\n    SELECT  %s::text,\n           '%%'\n    "
        assert gateway.get(plain, KEY, cache_result=True) == ("a b", "%%")
        assert gateway.get(bound, KEY, parameters=("x  y",), cache_result=True) == ("x  y", "%")
        # The cache is keyed by exactly what the cursor was given.
        assert list(raw_results_cache) == [b"SELECT 'a b', '%%'", b"SELECT 'x  y'::text, '%'"]
        assert address_calls == [] and arrived() == []

    @pytest.mark.parametrize("account, exempt, with_address", [
        ("ordinary_user", True, False),
        ("community_user", True, False),
        ("community_user", False, True),
        ("ordinary_user", False, False),
    ], ids=["other-exempt", "community-exempt", "community-counted", "other-counted"])
    def test_sealed_statements(self, enter_gateway, address_calls, account, exempt, with_address):
        gateway = enter_gateway(account)
        assert gateway.get("SELECT   42", KEY, exempt_from_rate_limiting=exempt) == 42
        (record,) = arrived()
        raw = record["raw"]
        assert raw.startswith(b"EXEMPT ") is exempt
        payload = opened(raw[len(b"EXEMPT "):] if exempt else raw)
        address = get_client_full_address() if with_address else b""
        assert payload == b"SELECT 42" + address + MARKER
        assert len(address_calls) == int(with_address)
        assert record["tls"] is True and record["outcome"] == "forwarded"

    def test_identical_calls_send_different_tokens_and_miss_the_cache(self, enter_gateway, raw_results_cache):
        gateway = enter_gateway("ordinary_user")
        results = [gateway.get("SELECT 7", KEY, cache_result=True) for _ in range(2)]
        first, second = (record["raw"] for record in arrived())
        assert results == [7, 7] and first != second
        assert opened(first[7:]) == opened(second[7:])
        assert set(raw_results_cache) == {first, second}

    @pytest.mark.parametrize("parameters", [None, (), {}], ids=["none", "empty-row", "empty-mapping"])
    def test_percent_signs_reach_the_server_unchanged_without_parameters(self, enter_gateway, parameters):
        gateway = enter_gateway("ordinary_user")
        assert gateway.get("SELECT 'a%%b %s'", KEY, parameters=parameters) == "a%%b %s"
        assert arrived()[0]["statement"] == "SELECT 'a%%b %s'"

    def test_bound_values_keep_their_whitespace_and_percent_signs_are_bound(self, enter_gateway):
        gateway = enter_gateway("ordinary_user")
        value = "two  spaces\nand a line"
        result = gateway.get("SELECT  %(value)s,\n 'a  b', '100%%'", KEY, parameters={"value": value})
        assert result == (value, "a b", "100%")

    def test_client_address_must_be_exact_bytes_and_nothing_is_sent_otherwise(self, enter_gateway, monkeypatch):
        gateway = enter_gateway("community_user")
        for wrong in ("text", bytearray(b"\x1eaddress")):
            monkeypatch.setattr(_store_gateway, "get_client_full_address", lambda wrong=wrong: wrong)
            with pytest.raises(FetchCallFault, match=f"Expected bytes, got {type(wrong).__name__}"):
                gateway.get("SELECT 1", KEY, exempt_from_rate_limiting=False)
        assert arrived() == []


# Each case: statement, result, result with `coerce_to_iterable`.
SHAPES = [
    ("SELECT 5", 5, [5]),
    ("SELECT 1, 'two', 3.0", (1, "two", 3.0), (1, "two", 3.0)),
    ("SELECT g FROM generate_series(1, 3) g", [1, 2, 3], [1, 2, 3]),
    ("SELECT g, g * 2, g * 3 FROM generate_series(1, 3) g", [(1, 2, 3), (2, 4, 6), (3, 6, 9)],
     [(1, 2, 3), (2, 4, 6), (3, 6, 9)]),
    ("SELECT 1 WHERE false", None, []),
    ("SELECT NULL", None, [None]),
    ("SELECT 'RateLimitExceededError(''soon'')'", "RateLimitExceededError('soon')",
     "RateLimitExceededError('soon')"),
    ("SELECT 'DailyRateLimitExceededError'", "DailyRateLimitExceededError", "DailyRateLimitExceededError"),
    ("SELECT ' RateLimitExceededError'", " RateLimitExceededError", [" RateLimitExceededError"]),
    ("SELECT 'ratelimitexceedederror'", "ratelimitexceedederror", ["ratelimitexceedederror"]),
]


class TestResultShapes:
    @pytest.mark.parametrize("statement, plain, coerced", SHAPES,
                             ids=["scalar", "row", "column", "rows", "nothing", "null", "rate-limit",
                                  "daily-limit", "space-first", "lower-case"])
    def test_shapes(self, enter_gateway, statement, plain, coerced):
        gateway = enter_gateway("ordinary_user")
        result = gateway.get(statement, KEY)
        coerced_result = gateway.get(statement, KEY, coerce_to_iterable=True)
        assert (result, coerced_result) == (plain, coerced)
        assert type(result) is type(plain) and type(coerced_result) is type(coerced)

    def test_shared_results_cannot_be_changed_through_a_caller(self, enter_gateway, raw_results_cache):
        gateway = enter_gateway("superuser")
        rows_statement = "SELECT g, -g FROM generate_series(1, 3) g"
        rows = gateway.get(rows_statement, KEY, cache_result=True)
        kept = raw_results_cache[rows_statement.encode()]
        assert rows == kept and rows is not kept and rows[0] is kept[0]
        rows.append((4, -4))
        rows[0] = "changed"
        assert gateway.get(rows_statement, KEY) == [(1, -1), (2, -2), (3, -3)]

        row = gateway.get("SELECT 1, 2", KEY, cache_result=True)
        assert row is raw_results_cache[b"SELECT 1, 2"][0]  # a tuple: shared, and nobody can change it

        column_statement = "SELECT g FROM generate_series(1, 2) g"
        column = gateway.get(column_statement, KEY, cache_result=True)
        column.clear()
        assert gateway.get(column_statement, KEY, cache_result=True) == [1, 2]

    @pytest.mark.parametrize("raw, coerce, expected", [
        ([(1,), (2,)], False, [1, 2]),
        ([("a", 1)], True, ("a", 1)),
        ([("x",)], True, ["x"]),
    ])
    def test_parse_raw_result_takes_its_arguments_by_keyword_too(self, raw, coerce, expected):
        assert StoreGateway._StoreGateway__parse_raw_result(raw_result=raw, coerce_to_iterable=coerce) == expected

    @pytest.mark.parametrize("raw", [[()], [(), ()]], ids=["one-empty-row", "two-empty-rows"])
    def test_rows_without_cells_fit_no_shape(self, raw):
        with pytest.raises(ValueError, match="no cells"):
            StoreGateway._StoreGateway__parse_raw_result(raw, False)

    def test_elementary_result_takes_keywords_only(self):
        parse = StoreGateway._StoreGateway__parse_elementary_result
        assert parse(elementary_result=5, coerce_to_iterable=True) == [5]
        with pytest.raises(TypeError):
            parse(5, True)


def assert_not_chained(error: BaseException) -> None:
    assert error.__cause__ is None and error.__suppress_context__


def error_records(caplog):
    return [record for record in caplog.records if record.levelno >= logging.ERROR]


class TestErrorTranslation:
    def test_another_plans_partition_is_no_plan_fault_without_a_record(self, enter_gateway, caplog):
        gateway = enter_gateway("starter")
        with caplog.at_level(logging.DEBUG), pytest.raises(NoPlanFault) as raised:
            gateway.get(f"SELECT count(*) FROM {RISK_PARTITION}", KEY)
        assert_not_chained(raised.value)
        assert error_records(caplog) == []
        assert gateway.get("SELECT count(*) > 0 FROM forecast_records_1_21_2026_1_11", KEY) is True

    def test_syntax_error_is_fetch_call_fault_with_the_drivers_text_and_a_record(self, enter_gateway, caplog):
        gateway = enter_gateway("ordinary_user")
        with caplog.at_level(logging.ERROR), pytest.raises(FetchCallFault) as raised:
            gateway.get("SELEC 1", KEY)
        assert_not_chained(raised.value)
        (record,) = error_records(caplog)
        driver_error = record.exc_info[1]
        assert isinstance(driver_error, psycopg2.errors.SyntaxError)
        assert str(raised.value) == str(driver_error) and "syntax error" in str(raised.value)

    @pytest.mark.parametrize("message, error", [
        ("query_wait_timeout", QueryWaitTimeoutError),
        ("QUERY_WAIT_TIMEOUT", FetchCallFault),
    ])
    def test_query_wait_timeout(self, enter_gateway, message, error):
        gateway = enter_gateway("ordinary_user")
        control.fail_next_statement(message)
        with pytest.raises(error) as raised:
            gateway.get("SELECT 1", KEY)
        assert type(raised.value) is error
        assert_not_chained(raised.value)
        assert gateway.get("SELECT 1", KEY) == 1  # the connection is still usable

    def test_connection_dropped_by_the_server_then_closed(self, enter_gateway):
        gateway = enter_gateway("ordinary_user")
        control.drop_next_statement()
        with pytest.raises(FetchCallFault) as dropped:
            gateway.get("SELECT 1", KEY)
        with pytest.raises(LinkLostFault) as lost:
            gateway.get("SELECT 1", KEY)
        for raised in (dropped, lost):
            assert_not_chained(raised.value)

    def test_connection_closed_by_the_client(self, enter_gateway, monkeypatch):
        made = []
        real_connect = _store_gateway.pg2_connect
        monkeypatch.setattr(_store_gateway, "pg2_connect", lambda **kwargs: made.append(real_connect(**kwargs)) or made[-1])
        gateway = StoreGateway(KEY)
        with pytest.raises(LinkLostFault) as raised:
            with gateway:
                made[0].close()
                gateway.get("SELECT 1", KEY)
        assert_not_chained(raised.value)

    def test_wrong_access_key_sends_nothing(self, enter_gateway, caplog):
        gateway = enter_gateway("ordinary_user")
        with caplog.at_level(logging.ERROR), pytest.raises(FetchCallFault) as raised:
            gateway.get("SELECT 1", "not the key")
        assert str(raised.value) == "Wrong access key."
        assert_not_chained(raised.value)
        assert len(error_records(caplog)) == 1 and arrived() == []

    def test_gateway_never_entered(self, service_config):
        with pytest.raises(FetchCallFault, match="cursor"):
            StoreGateway(KEY).get("SELECT 1", KEY)

    def test_parameters_that_do_not_fit_the_placeholders(self, enter_gateway):
        gateway = enter_gateway("ordinary_user")
        with pytest.raises(FetchCallFault):
            gateway.get("SELECT %s, %s", KEY, parameters=(1,))
        assert arrived() == []

    @pytest.mark.parametrize("call, message", [
        (lambda gateway: gateway.get(b"SELECT 1", KEY), "Argument 'sql_query' has incorrect type"),
        (lambda gateway: gateway.get(type("Text", (str,), {})("SELECT 1"), KEY), "expected str, got Text"),
        (lambda gateway: gateway.get("SELECT 1", None), "Argument 'access_key' has incorrect type"),
        (lambda gateway: gateway.get("SELECT %s", KEY, (1,)), "incompatible function arguments"),
    ], ids=["bytes", "str-subclass", "no-key", "third-positional"])
    def test_argument_errors_are_not_translated(self, enter_gateway, call, message):
        with pytest.raises(TypeError, match=message) as raised:
            call(enter_gateway("ordinary_user"))
        assert type(raised.value) is TypeError

    def test_translation_needs_an_exception(self):
        with pytest.raises(TypeError, match="Argument 'exception' has incorrect type"):
            StoreGateway._raise_sql_query_execution_error("query_wait_timeout")

    def test_lost_link_is_raised_as_the_same_object(self):
        lost = LinkLostFault()
        with pytest.raises(LinkLostFault) as raised:
            StoreGateway._raise_sql_query_execution_error(lost)
        assert raised.value is lost


@pytest.mark.parametrize("account", ["superuser", "ordinary_user"])
def test_eight_threads_share_one_gateway(enter_gateway, account):
    gateway = enter_gateway(account)
    start = threading.Barrier(8)

    def run(thread: int):
        start.wait()
        results = []
        for query in range(25):
            number = thread * 100 + query
            results.append(gateway.get("SELECT %s::int * 2, %s::text", KEY, parameters=(number, f"t{thread}")))
        return results

    with ThreadPoolExecutor(max_workers=8) as pool:
        futures = [pool.submit(run, thread) for thread in range(8)]
        finished = [future.result(timeout=120) for future in futures]
    assert finished == [[((thread * 100 + query) * 2, f"t{thread}") for query in range(25)] for thread in range(8)]
