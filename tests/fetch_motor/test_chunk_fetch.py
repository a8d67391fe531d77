"""The chunk fetch and the chunk frames, on a scripted gateway: threads, order, pacing tiers, the
failure rule and the frames the forecast book reads."""

from __future__ import annotations

import datetime as dt
import logging
import sys
import threading
import time

import numpy as np
import pytest

from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.exceptions import DailyRateLimitExceededError, FetchCallFault, NoPlanFault
from velquor.velquor.back_end.forecast_book.fetch_motor import _fetch_motor
from velquor.velquor.back_end.forecast_book.fetch_motor.exceptions import AbsentValuesFault

from .conftest import DAY_1, DAY_2, DAY_3, ROWS_PER_CHUNK, chunk_rows


def count_workers(monkeypatch):
    """Counts the threads that run the engine's worker initializer."""
    started = []
    real_worker = _fetch_motor.worker

    def counted(pace_line):
        started.append(threading.current_thread().name)
        real_worker(pace_line)

    monkeypatch.setattr(_fetch_motor, "worker", counted)
    return started


@pytest.mark.usefixtures("privileged_user")
@pytest.mark.parametrize("tickers, days, max_threads, threads", [
    (["AAA", "BBB", "CCC"], [DAY_2, DAY_3], 10, 6),
    (["AAA", "BBB", "CCC"], [DAY_2, DAY_3], 4, 4),
    ([f"T{index}" for index in range(40)], [DAY_2, DAY_3], 1000, 64),
])
def test_one_worker_per_chunk_up_to_the_limits(make_engine, gateway, monkeypatch, tickers, days, max_threads, threads):
    started = count_workers(monkeypatch)
    gateway.lookups["issue_days"] = days
    with make_engine(tickers=tickers, max_number_threads=max_threads) as engine:
        pass
    assert engine.number_threads == threads and len(started) == threads
    assert len(gateway.of_kind("chunk")) == len(tickers) * len(days)


@pytest.mark.usefixtures("privileged_user")
def test_items_go_ticker_by_ticker_each_with_its_days_ascending(make_engine, gateway):
    gateway.lookups["issue_days"] = [DAY_1, DAY_2]
    with make_engine(tickers=["BBB", "AAA"], max_number_threads=1):
        pass
    assert [call[2][:2] for call in gateway.of_kind("chunk")] == [
        ("BBB", DAY_1), ("BBB", DAY_2), ("AAA", DAY_1), ("AAA", DAY_2)]
    assert all(call[3] == {"method": "get_with_backoff"} for call in gateway.of_kind("chunk"))


@pytest.mark.usefixtures("privileged_user")
def test_a_single_row_stays_a_row_until_the_frames_are_built(make_engine, gateway, monkeypatch):
    row = chunk_rows(DAY_2, 1)[0]
    gateway.lookups["issue_days"] = [DAY_2]
    gateway.chunk = lambda ticker, issue_day: row
    seen = []
    monkeypatch.setattr(_fetch_motor.FetchMotor, "build_dataframes",
                        lambda engine: seen.append(engine.data["AAA"][DAY_2]))
    with make_engine(tickers=["AAA"]):
        pass
    assert seen == [row]


@pytest.mark.parametrize("user_name, community, rate", [
    ("service_admin", True, 1000),
    ("service_feed", False, 1000),
    (None, True, 1),
    ("community", True, 1),
    (None, False, 4),
    ("analyst", False, 4),
])
def test_the_rate_tier(make_engine, monkeypatch, user_name, community, rate):
    monkeypatch.setattr(APIConfig, "_user_name", user_name)
    monkeypatch.setattr(APIConfig, "_using_community_user", classmethod(lambda cls: community))
    engine = make_engine(tickers=["AAA"])
    engine.construct_pace_line()
    assert engine.pace_line.max_num_requests_per_second == rate


FETCH, NO_PLAN, DAILY = FetchCallFault("refused"), NoPlanFault(), DailyRateLimitExceededError("daily")


@pytest.mark.usefixtures("privileged_user")
@pytest.mark.parametrize("answers, raised, flag", [
    ([FETCH, NO_PLAN], NO_PLAN, True),
    ([NO_PLAN, FETCH], NO_PLAN, True),
    ([FETCH, DAILY], FETCH, False),
    ([None, FETCH], FETCH, False),
    ([None, None], AbsentValuesFault, False),
])
def test_a_request_without_any_data_fails_with_the_recorded_error(make_engine, gateway, answers, raised, flag):
    answers_by_day = dict(zip([DAY_2, DAY_3], answers))
    gateway.chunk = lambda ticker, issue_day: answers_by_day[issue_day]
    engine = make_engine(tickers=["AAA"], max_number_threads=1)
    with pytest.raises(Exception) as failure:
        engine.__enter__()
    if raised is AbsentValuesFault:
        assert type(failure.value) is AbsentValuesFault
        assert str(failure.value) == "Cannot find data matching the request."
    else:
        assert failure.value is raised
    assert engine.pace_line.raised_NoPlanFault is flag
    assert engine.data == {"AAA": {DAY_2: None, DAY_3: None}}


@pytest.mark.usefixtures("privileged_user")
def test_a_partly_failed_request_keeps_its_data_and_says_what_failed(make_engine, gateway, caplog):
    gateway.chunk = lambda ticker, issue_day: FETCH if (ticker, issue_day) == ("BBB", DAY_3) else chunk_rows(issue_day)
    with caplog.at_level(logging.WARNING, logger=_fetch_motor.__name__):
        with make_engine(tickers=["AAA", "BBB"]) as engine:
            pass
    assert engine.data["BBB"][DAY_3] is None and engine.thread_exception is FETCH
    assert all(engine.data[ticker][day] is not None for ticker, day in [("AAA", DAY_2), ("AAA", DAY_3), ("BBB", DAY_2)])
    warning, = [record for record in caplog.records if record.name == _fetch_motor.__name__]
    assert warning.levelno == logging.WARNING
    assert "1 of the request's 4 chunks failed and are left empty: BBB 2026-12-15." in warning.getMessage()
    assert "FetchCallFault: refused" in warning.getMessage()


def test_a_no_plan_answer_stops_the_pacing(make_engine, gateway, monkeypatch):
    monkeypatch.setattr(APIConfig, "_user_name", "analyst")  # four statements a second
    gateway.lookups["issue_days"] = [DAY_1, DAY_2, DAY_3]
    gateway.chunk = lambda ticker, issue_day: NO_PLAN
    started = time.monotonic()
    with pytest.raises(NoPlanFault):
        make_engine(tickers=["AAA", "BBB"], max_number_threads=2).__enter__()
    assert time.monotonic() - started < 0.6  # paced, the six chunks would take 1.25 s
    assert len(gateway.of_kind("chunk")) == 6


@pytest.mark.usefixtures("privileged_user")
def test_a_privileged_request_is_paced_at_a_thousand_statements_a_second(make_engine, gateway):
    gateway.lookups["issue_days"] = [DAY_2]
    started = time.monotonic()
    with make_engine(tickers=[f"T{index:03}" for index in range(300)], max_number_threads=64):
        pass
    assert time.monotonic() - started >= 0.299  # the 300th take's slot is 299 ms after the first take
    assert len(gateway.of_kind("chunk")) == 300


@pytest.mark.usefixtures("privileged_user")
def test_an_error_outside_the_chunk_statement_neither_hangs_nor_leaves_a_thread(make_engine, gateway, caplog):
    engine = make_engine(tickers=["AAA", "BBB"])
    real_query = engine._data_chunk_sql_query

    def failing_for_bbb(ticker, issue_day):
        if ticker == "BBB":
            raise RuntimeError("cannot write the statement")
        return real_query(ticker, issue_day)

    engine._data_chunk_sql_query = failing_for_bbb
    with caplog.at_level(logging.ERROR):
        with pytest.raises(KeyError):
            engine.__enter__()
    assert sum("cannot write the statement" in record.exc_text for record in caplog.records if record.exc_text) == 2
    assert set(engine.data["AAA"]) == {DAY_2, DAY_3} and engine.data["BBB"] == {}


def entered_on_a_thread(engine, bound: float = 60.0):
    """Enters the engine on a thread of its own; gives what the request raised, or None.

    A request still waiting after `bound` seconds fails the test instead of hanging it."""
    outcome = []

    def enter():
        try:
            engine.__enter__()
        except BaseException as error:  # an interrupt is what some of these requests end with
            outcome.append(error)
        else:
            outcome.append(None)

    thread = threading.Thread(target=enter, name="entering-the-engine", daemon=True)
    thread.start()
    thread.join(bound)
    assert not thread.is_alive(), "the request is still waiting for its workers"
    return outcome[0]


@pytest.mark.usefixtures("privileged_user")
@pytest.mark.parametrize("raised", [KeyboardInterrupt(), SystemExit(3)], ids=["interrupt", "exit"])
def test_an_interrupt_from_one_chunk_statement_ends_the_request_with_itself(make_engine, gateway, raised):
    gateway.lookups["issue_days"] = [DAY_1, DAY_2, DAY_3]
    gateway.chunk = lambda ticker, issue_day: raised if (ticker, issue_day) == ("BBB", DAY_2) else chunk_rows(issue_day)
    assert entered_on_a_thread(make_engine(tickers=["AAA", "BBB", "CCC"], max_number_threads=2)) is raised


@pytest.mark.usefixtures("privileged_user")
@pytest.mark.parametrize("failing_takes", [{0, 1, 2, 3, 4, 5, 6, 7}, {1}], ids=["every-take", "one-take"])
def test_a_pace_line_whose_take_fails_ends_the_request_with_that_error(make_engine, monkeypatch, failing_takes):
    error = MemoryError()
    real_pace_line = _fetch_motor.PaceLine
    takes = iter(range(1000))

    def failing_pace_line(rate):
        line = real_pace_line(rate)
        paced_take = line.get

        def get():
            if next(takes) in failing_takes:
                raise error
            return paced_take()

        line.get = get
        return line

    monkeypatch.setattr(_fetch_motor, "PaceLine", failing_pace_line)
    assert entered_on_a_thread(make_engine(tickers=["AAA", "BBB"], max_number_threads=4)) is error


@pytest.fixture
def unraisable(monkeypatch):
    """The errors reported as unraisable while the test runs, in the order they came."""
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: reported.append(report.exc_value))
    return reported


def raising(error):
    def member(*args):
        raise error

    return member


RELEASE, JOIN, TAKE, DROP = RuntimeError("release"), RuntimeError("join"), MemoryError(), RuntimeError("drop")


@pytest.mark.usefixtures("privileged_user")
@pytest.mark.parametrize("failing, raised, reported", [
    ({"_release_takers": RELEASE}, RELEASE, []),
    ({"join": JOIN, "_release_takers": RELEASE}, JOIN, [RELEASE]),
    ({"get": TAKE, "_drop_queued_items": DROP}, TAKE, [DROP, DROP]),  # each worker's take fails, then its drop
], ids=["release-after-the-wait", "release-after-a-failed-wait", "drop-after-a-failed-take"])
def test_a_pace_line_whose_ending_fails_still_stops_every_worker(make_engine, monkeypatch, unraisable, failing,
                                                                 raised, reported):
    real_pace_line = _fetch_motor.PaceLine

    def failing_pace_line(rate):
        line = real_pace_line(rate)
        for name, error in failing.items():
            setattr(line, name, raising(error))
        return line

    monkeypatch.setattr(_fetch_motor, "PaceLine", failing_pace_line)
    assert entered_on_a_thread(make_engine(tickers=["AAA", "BBB"], max_number_threads=2), bound=10.0) is raised
    assert unraisable == reported


@pytest.mark.usefixtures("privileged_user")
@pytest.mark.parametrize("field, value", [
    ("plan_id", "21_2026_1 UNION SELECT"),
    ("plan_id", -1),
    ("asset_class_id", True),
    ("exchange_id", 11.0),
    ("exchange_id", None),
])
def test_an_id_that_cannot_name_a_partition_fails_before_anything_is_sent(make_engine, gateway, field, value):
    if field == "plan_id":
        gateway.lookups["metric_metadata"] = (31, value, True)
    else:
        gateway.lookups[field] = value
    with pytest.raises(ValueError, match=f"The store gave {field} .* cannot name a partition table"):
        make_engine(tickers=["AAA"]).__enter__()
    assert gateway.of_kind("chunk") == []


@pytest.mark.usefixtures("privileged_user")
@pytest.mark.parametrize("disregard_inference, titles", [
    (False, ["Time horizon in years", "Point forecast", "Full standard error"]),
    ("yes", ["Time horizon in years", "Point forecast"]),
])
def test_chunk_frames(make_engine, gateway, disregard_inference, titles):
    def rows(ticker, issue_day):
        if ticker == "ONE":
            return chunk_rows(issue_day, 1)[0][:len(titles) + 1]
        full = [row[:len(titles) + 1] for row in chunk_rows(issue_day)]
        if disregard_inference is False:
            full[1] = full[1][:3] + (None,)
        return full

    gateway.chunk = rows
    with make_engine(tickers=["MANY", "ONE"], disregard_inference=disregard_inference) as engine:
        pass
    many, one = engine.data["MANY"][DAY_2], engine.data["ONE"][DAY_3]
    for frame in (many, one):
        assert frame.index.name == "Forecasted date" and list(frame.columns) == titles
        assert all(dtype == np.float64 for dtype in frame.dtypes)
    assert len(many) == ROWS_PER_CHUNK and len(one) == 1
    expected = chunk_rows(DAY_2)
    assert list(many.index) == [row[0] for row in expected] and all(type(day) is dt.date for day in many.index)
    assert many["Point forecast"].tolist() == [row[2] for row in expected]
    if disregard_inference is False:
        assert np.isnan(many["Full standard error"].iloc[1]) and many["Full standard error"].iloc[2] == expected[2][3]
