"""Fixtures of the fetch-engine tests: a scripted gateway, engines built from it, and the check
that every test leaves no thread behind."""

from __future__ import annotations

import datetime as dt
import threading
from typing import Callable, Dict, List, Optional

import pytest

from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.forecast_book.fetch_motor import _fetch_motor
from velquor.velquor.back_end.forecast_book.request_reader._utils.frozen_seq import FrozenSeq

DAY_1, DAY_2, DAY_3 = dt.date(2026, 12, 11), dt.date(2026, 12, 14), dt.date(2026, 12, 15)
ROWS_PER_CHUNK = 3


def chunk_rows(issue_day: dt.date, count: int = ROWS_PER_CHUNK) -> list:
    """Rows as the store gives them: forecasted date, horizon, point forecast, standard error."""
    return [(issue_day + dt.timedelta(days=ahead), ahead / 252, 0.5 + ahead, 0.01 * ahead)
            for ahead in range(1, count + 1)]


class ScriptedGateway:
    """Answers the engine's statements from a script, and records them with their thread.

    `lookups` maps the first words of a lookup statement to its answer (an exception instance is
    raised, a callable is called with the parameters); `chunk` answers a chunk statement from the
    ticker and issue day it binds.
    """

    LOOKUP_KEYS = {
        "issue_days": "SELECT issue_day ",
        "asset_class_id": "SELECT id FROM asset_classes ",
        "exchange_id": "SELECT id FROM exchanges ",
        "metric_metadata": "SELECT id, plan_id, ",
        "tickers": "SELECT DISTINCT ",
    }

    def __init__(self):
        self.lookups: Dict[str, object] = {
            "issue_days": [DAY_2, DAY_3],
            "asset_class_id": 1,
            "exchange_id": 11,
            "metric_metadata": (31, 21, True),
            "tickers": ["AAA", "BBB"],
        }
        self.chunk: Callable[[str, dt.date], object] = lambda ticker, issue_day: chunk_rows(issue_day)
        self.calls: List[tuple] = []
        self._lock = threading.Lock()

    def _record(self, kind: str, sql: str, parameters, flags: dict) -> None:
        with self._lock:
            self.calls.append((kind, sql, parameters, flags, threading.current_thread().name))

    def _answer(self, answer, parameters):
        if isinstance(answer, BaseException):
            raise answer
        return answer(parameters) if callable(answer) else answer

    def _lookup(self, sql: str, parameters, flags: dict):
        for kind, start in self.LOOKUP_KEYS.items():
            if sql.startswith(start):
                self._record(kind, sql, parameters, flags)
                return self._answer(self.lookups[kind], parameters)
        raise AssertionError(f"unexpected statement {sql}")

    def get(self, sql_query, access_key, *, parameters=None, exempt_from_rate_limiting=True, cache_result=False,
            coerce_to_iterable=False):
        return self._lookup(sql_query, parameters, {"cache_result": cache_result, "method": "get",
                                                    "coerce_to_iterable": coerce_to_iterable})

    def get_with_backoff(self, sql_query, access_key, *, parameters=None, coerce_to_iterable=False):
        if sql_query.startswith("SELECT DISTINCT "):
            return self._lookup(sql_query, parameters, {"method": "get_with_backoff",
                                                        "coerce_to_iterable": coerce_to_iterable})
        self._record("chunk", sql_query, parameters, {"method": "get_with_backoff"})
        ticker, issue_day = parameters[0], parameters[1]
        answer = self.chunk(ticker, issue_day)
        if isinstance(answer, BaseException):
            raise answer
        return answer

    def of_kind(self, kind: str) -> List[tuple]:
        return [call for call in self.calls if call[0] == kind]


@pytest.fixture
def gateway():
    return ScriptedGateway()


REQUEST = dict(target="NYSE", metric="STD", tickers=None, first_issue_day=None, last_issue_day=None,
               forecasted_date=None, short_position="FALSE", confidence_level=None, disregard_inference=False,
               max_number_threads=5)


@pytest.fixture
def make_engine(gateway):
    """A FetchMotor on the scripted gateway; keywords replace fields of a request for NYSE 'STD'."""

    def make(tickers: Optional[list] = None, **fields):
        request = dict(REQUEST, **fields)
        if tickers is not None:
            request["tickers"] = FrozenSeq(tickers)
        return _fetch_motor.FetchMotor(gateway, **request)

    return make


@pytest.fixture
def privileged_user(monkeypatch):
    """Requests run as a privileged account: paced at 1000 statements a second."""
    monkeypatch.setattr(APIConfig, "_user_name", APIConfig.PRIVILEGED_USER_NAMES[0])


@pytest.fixture(autouse=True)
def no_thread_left():
    """Every test ends with the threads it had (tests join the threads they start themselves)."""
    before = set(threading.enumerate())
    yield
    assert set(threading.enumerate()) - before == set()


@pytest.fixture
def service(clean_service, raw_results_cache):
    """The local service with its faults, limits and records cleared, and an empty raw-results cache."""
    return clean_service
