"""Issue days, forecasted date, short position, confidence level and thread count."""

import datetime
import math
import re

import pytest

from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.forecast_book.request_reader import RequestReader
from velquor.velquor.back_end.forecast_book.request_reader.exceptions import HorizonDayFault, IssueDaysFault

DIFFERING_DAYS = (
    "\n                Argument `forecasted_date` cannot be specified when"
    "\n                boundary issue days differ."
    "\n            "
)
LATE_DATE = "Inconsistent forecasted date."


def exactly(message):
    return "^" + re.escape(message) + "$"


@pytest.mark.parametrize(
    "first, last, stored_first, stored_last",
    [
        (None, None, None, None),
        ("2021-01-14", "2021-01-14", datetime.date(2021, 1, 14), datetime.date(2021, 1, 14)),
        ("2021-01-14", None, datetime.date(2021, 1, 14), None),
        (None, datetime.date(2021, 1, 14), None, datetime.date(2021, 1, 14)),
        (datetime.datetime(2021, 1, 13, 17, 30), "2021-01-14", datetime.date(2021, 1, 13), datetime.date(2021, 1, 14)),
    ],
)
def test_boundary_issue_days_accepted(read, first, last, stored_first, stored_last):
    reader = read(first_issue_day=first, last_issue_day=last)
    assert (reader.first_issue_day, reader.last_issue_day) == (stored_first, stored_last)
    assert type(reader.first_issue_day) in (datetime.date, type(None))


def test_first_issue_day_after_last_is_refused(read):
    with pytest.raises(IssueDaysFault, match=exactly("Inconsistent boundary issue days.")):
        read(first_issue_day="2021-01-15", last_issue_day="2021-01-14")


@pytest.mark.parametrize("day, error", [("2021-13-01", ValueError), ("15/01/2021", ValueError), (20210115, TypeError)])
def test_a_day_that_cannot_be_converted_propagates_the_conversion_error(read, day, error):
    with pytest.raises(error):
        read(first_issue_day=day)


@pytest.mark.parametrize(
    "first, last, forecasted, message",
    [
        (None, None, "2000-01-01", None),
        (None, "2021-01-14", "2021-01-15", None),
        (None, "2021-01-14", "2021-01-14", LATE_DATE),
        (None, "2021-01-14", "2021-01-13", LATE_DATE),
        ("2021-01-14", "2021-01-14", "2021-01-15", None),
        ("2021-01-14", "2021-01-14", "2021-01-14", LATE_DATE),
        ("2021-01-14", None, "2021-01-20", DIFFERING_DAYS),
        ("2021-01-14", "2021-01-15", "2021-01-20", DIFFERING_DAYS),
    ],
)
def test_forecasted_date(read, first, last, forecasted, message):
    arguments = dict(first_issue_day=first, last_issue_day=last, forecasted_date=forecasted)
    if message is None:
        assert read(**arguments).forecasted_date == datetime.date.fromisoformat(forecasted)
    else:
        with pytest.raises(HorizonDayFault, match=exactly(message)):
            read(**arguments)


def test_target_issue_day_is_the_last_else_the_first_and_stays_once_computed(read):
    assert read().target_issue_day is None
    assert read(first_issue_day="2021-01-14").target_issue_day == datetime.date(2021, 1, 14)
    reader = read(first_issue_day="2021-01-13", last_issue_day="2021-01-14")
    assert reader.target_issue_day == datetime.date(2021, 1, 14)
    reader.last_issue_day = datetime.date(2021, 2, 1)
    assert reader.target_issue_day == datetime.date(2021, 1, 14)


@pytest.mark.parametrize(
    "metric, short_position, message",
    [
        ("VTS", True, "Argument `short_position` must be `False` when `metric` is set to 'VTS'."),
        ("var", True, "Argument `short_position` must be `False` when `metric` is set to 'VAR'."),
        (None, True, "Argument `short_position` must be `False` when `metric` is set to 'None'."),
        (None, "yes", "Argument `short_position` must be `False` when `metric` is set to 'None'."),
        ("VaR", True, None),
        ("es", True, None),
        ("VTS", False, None),
        ("VTS", "", None),
        (None, 0, None),
    ],
)
def test_short_position(read, metric, short_position, message):
    if message is None:
        assert read(metric=metric, short_position=short_position).short_position is short_position
    else:
        with pytest.raises(ValueError, match=exactly(message)):
            read(metric=metric, short_position=short_position)


@pytest.mark.parametrize(
    "metric, belongs",
    [("VaR", True), ("VaR ", True), (" es ", True), ("Es", True), ("ES", True), ("var", False), ("VAR", False),
     ("VTS", False), ("", False)],
)
def test_risk_plan_membership(metric, belongs):
    assert RequestReader.belongs_to_risk_plan(metric) is belongs


def test_risk_plan_membership_takes_exact_text(read):
    with pytest.raises(TypeError, match=exactly("Argument 'metric' has incorrect type (expected str, got NoneType)")):
        RequestReader.belongs_to_risk_plan(None)
    assert read(metric=None).metric_belongs_to_risk_plan is False
    assert read(metric="VaR").metric_belongs_to_risk_plan is True


LEVEL_MESSAGE = "Argument `confidence_level` must be strictly positive and strictly smaller than 100."


@pytest.mark.parametrize("level", [0.0, 100.0, -5.0, 100.5, math.nan, math.inf, -math.inf])
def test_confidence_level_refused(read, level):
    with pytest.raises(ValueError, match=exactly(LEVEL_MESSAGE)):
        read(confidence_level=level)
    with pytest.raises(ValueError, match=exactly(LEVEL_MESSAGE)):
        RequestReader.validate_confidence_level(level)


@pytest.mark.parametrize("level", [None, 0.5, 95.0, 99.5])
def test_confidence_level_stored_for_any_metric(read, level):
    assert read(metric="VTS", confidence_level=level).confidence_level is level


@pytest.mark.parametrize("level", [95, True, 50.0])
def test_validate_confidence_level_on_the_class_converts_numbers(level):
    assert RequestReader.validate_confidence_level(level) is None


@pytest.mark.parametrize("level", ["95", None])
def test_validate_confidence_level_refuses_what_is_not_a_number(level):
    with pytest.raises(TypeError, match="must be real number"):
        RequestReader.validate_confidence_level(level)


@pytest.mark.parametrize("count", [0, -1])
def test_thread_count_below_one_refused(read, count):
    with pytest.raises(ValueError, match=exactly("Argument `max_number_threads` must be strictly positive.")):
        read(max_number_threads=count)


@pytest.mark.parametrize("count", [1, 64, 2**70])
def test_thread_count_stored(read, count):
    assert read(max_number_threads=count).max_number_threads == count


def test_missing_thread_count_takes_the_configured_default_unchecked(read, monkeypatch):
    monkeypatch.setattr(APIConfig, "default_max_number_threads", 7)
    assert read(max_number_threads=None).max_number_threads == 7
    monkeypatch.setattr(APIConfig, "default_max_number_threads", -3)
    assert read(max_number_threads=None).max_number_threads == -3


def test_disregard_inference_kept_unchecked(read):
    marker = object()
    assert read(disregard_inference=marker).disregard_inference is marker
