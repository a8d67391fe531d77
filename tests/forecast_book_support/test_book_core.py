"""ForecastBookCore: a view's ticker, issue day and level, the active tickers and the value restorer."""

import datetime
import math
import pickle

import numpy as np
import pandas as pd
import pytest

from velquor.velquor._access_key import INTERNAL_ACCESS_KEY
from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.exceptions import SilentDenialFault
from velquor.velquor.back_end.forecast_book.exceptions.user_supplied_arg_err import (
    UserSuppliedArgumentError,
    UserSuppliedIssueDayError,
    UserSuppliedTickerError,
)
from velquor.velquor.back_end.forecast_book.forecast_book_core import ForecastBookCore

NAN, INF = math.nan, math.inf
DAY_1, DAY_2 = datetime.date(2021, 1, 13), datetime.date(2021, 1, 14)


class Book(ForecastBookCore):
    DEFAULT_INFERENCE_CONFIDENCE_LEVEL = 95.0


def frame(rows=1):
    return pd.DataFrame({"Point forecast": [1.0] * rows})


@pytest.fixture
def book():
    """A book of IBM and MSFT over two issue days, holding a mapped metric without threshold."""
    made = Book()
    made.tickers = ["IBM", "MSFT"]
    made.issue_days = [DAY_1, DAY_2]
    made.metric = "VTS"
    made._metric_is_mapped_to_real_line = True
    made._data = {"IBM": {DAY_1: frame(), DAY_2: None}, "MSFT": {DAY_1: None, DAY_2: frame()}}
    return made


@pytest.fixture
def thresholds(monkeypatch):
    """Sets the settings' forecast thresholds and counts how often they are read."""
    reads = []

    def set_thresholds(values):
        def forecast_thresholds(cls):
            reads.append(dict(values))
            return dict(values)

        monkeypatch.setattr(APIConfig, "_forecast_thresholds", classmethod(forecast_thresholds))
        return reads

    set_thresholds({})
    return set_thresholds


# ---- Active tickers ---------------------------------------------------------------------------------


def test_active_tickers_keep_the_data_order_and_count_an_empty_frame_as_data(book):
    book._data = {
        "IBM": {DAY_1: frame(), DAY_2: None},
        "AAPL": {DAY_1: None, DAY_2: None},
        "MSFT": {DAY_1: None, DAY_2: frame(rows=0)},
    }
    assert book.active_tickers == ["IBM", "MSFT"]
    assert book.active_tickers is not book.active_tickers


@pytest.mark.parametrize("data, error", [(None, AssertionError), ({1: {DAY_1: frame()}}, TypeError)])
def test_active_tickers_refuse_a_missing_map_or_a_key_that_is_no_text(book, data, error):
    book._data = data
    with pytest.raises(error):
        book.active_tickers


# ---- A view's arguments ---------------------------------------------------------------------------


@pytest.mark.parametrize("given, parsed", [(" ibm ", "IBM"), ("msft", "MSFT"), (None, "IBM")])
def test_parse_ticker(book, given, parsed):
    assert book._parse_ticker(given) == parsed


@pytest.mark.parametrize("given, carried", [("xyz", "XYZ"), ("", "")])
def test_parse_ticker_refuses_a_ticker_the_book_does_not_hold(book, given, carried):
    with pytest.raises(UserSuppliedTickerError) as raised:
        book._parse_ticker(given)
    assert raised.value.value == carried


@pytest.mark.parametrize("given", [5, b"IBM", type("Text", (str,), {})("IBM")])
def test_parse_ticker_takes_exactly_a_text(book, given):
    with pytest.raises(TypeError, match="'ticker'"):
        book._parse_ticker(given)


@pytest.mark.parametrize(
    "given, parsed",
    [("2021-01-14", DAY_2), (DAY_2, DAY_2), (datetime.datetime(2021, 1, 13, 9, 30), DAY_1), (None, DAY_2)],
)
def test_parse_issue_day(book, given, parsed):
    assert book._parse_issue_day(given) == parsed
    assert type(book._parse_issue_day(given)) is datetime.date


def test_parse_issue_day_refuses_a_day_that_is_no_issue_day_with_the_converted_date(book):
    with pytest.raises(UserSuppliedIssueDayError) as raised:
        book._parse_issue_day("2021-01-15")
    error = raised.value
    assert error.value == datetime.date(2021, 1, 15)
    assert str(error).startswith("No match for user supplied issue day")
    assert UserSuppliedIssueDayError.MESSAGE_HEAD == "No match for user supplied issue day"
    assert isinstance(error, UserSuppliedArgumentError) and UserSuppliedIssueDayError.__final__


@pytest.mark.parametrize("error_class, value", [(UserSuppliedIssueDayError, DAY_2), (UserSuppliedTickerError, "XYZ")])
def test_a_user_supplied_argument_error_survives_pickling_with_its_message_and_value(error_class, value):
    error = error_class(value)
    copied = pickle.loads(pickle.dumps(error))
    assert (type(copied), copied.args, copied.value) == (error_class, error.args, value)


def test_parse_issue_day_lets_a_conversion_error_through(book):
    with pytest.raises(ValueError, match="YYYY-MM-DD"):
        book._parse_issue_day("14/01/2021")


@pytest.mark.parametrize("attribute", ["tickers", "issue_days"])
def test_defaults_of_an_empty_book_are_index_errors(book, attribute):
    setattr(book, attribute, [])
    with pytest.raises(IndexError):
        book._parse_ticker(None) if attribute == "tickers" else book._parse_issue_day(None)


@pytest.mark.parametrize("given, parsed", [(None, 95.0), (99, 99), (99.5, 99.5)])
def test_parse_inference_confidence_level_returns_the_level_as_given(given, parsed):
    level = Book._parse_inference_confidence_level(given)
    assert level == parsed and type(level) is type(parsed)


@pytest.mark.parametrize("given, error", [(100, ValueError), (0, ValueError), (NAN, ValueError), ("95", TypeError)])
def test_parse_inference_confidence_level_refuses_levels_outside_zero_to_one_hundred(given, error):
    with pytest.raises(error):
        Book._parse_inference_confidence_level(given)


def test_the_default_level_belongs_to_the_concrete_book():
    with pytest.raises(AttributeError, match="DEFAULT_INFERENCE_CONFIDENCE_LEVEL"):
        ForecastBookCore._parse_inference_confidence_level(None)


# ---- The value restorer ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "mapped, metric, stored, restored",
    [(True, "GPR", 0.0, 50.0), (True, "gpr", 0.0, 1.0), (True, "VTS", 0.0, 1.0), (False, "GPR", 0.0, 0.0)],
)
def test_the_restorer_follows_the_mapped_flag_and_the_metric(book, thresholds, mapped, metric, stored, restored):
    book._metric_is_mapped_to_real_line, book.metric = mapped, metric
    assert book._value_restorer(stored, access_key=INTERNAL_ACCESS_KEY) == restored


def test_an_unmapped_metric_without_threshold_hands_back_the_callers_object(book, thresholds):
    book._metric_is_mapped_to_real_line = False
    values = np.array([1.0, 2.0])
    assert book._value_restorer(values, access_key=INTERNAL_ACCESS_KEY) is values
    assert book._value_restorer.__name__ == "func_wrapper"


@pytest.mark.parametrize("mapped, metric", [(1, "VTS"), (True, None)])
def test_a_wrongly_typed_flag_or_metric_fails_and_nothing_is_kept(book, thresholds, mapped, metric):
    book._metric_is_mapped_to_real_line, book.metric = mapped, metric
    with pytest.raises(AssertionError):
        book._value_restorer
    assert "_value_restorer" not in vars(book)
    book._metric_is_mapped_to_real_line, book.metric = True, "VTS"
    assert book._value_restorer(0.0, access_key=INTERNAL_ACCESS_KEY) == 1.0


@pytest.mark.parametrize(
    "mapped, threshold, stored, restored",
    [
        (False, 3, [-5.0, -3.0, 0.0, 3.0, 5.0, NAN], [-INF, -3.0, 0.0, 3.0, INF, NAN]),
        (True, 500, [7.0, -1.0], [INF, math.exp(-1.0)]),
        (False, 0, [-0.5, 0.0, 0.5], [-INF, 0.0, INF]),
    ],
)
def test_clipping_replaces_values_strictly_beyond_the_threshold(book, thresholds, mapped, threshold, stored, restored):
    thresholds({"VTS": threshold})
    book._metric_is_mapped_to_real_line = mapped
    result = book._value_restorer(np.array(stored), access_key=INTERNAL_ACCESS_KEY)
    np.testing.assert_allclose(result, restored)


def test_clipping_changes_the_restored_values_in_place(book, thresholds):
    thresholds({"VTS": 3})
    book._metric_is_mapped_to_real_line = False
    values = pd.Series([-5.0, 1.0, 5.0], name="Point forecast")
    assert book._value_restorer(values, access_key=INTERNAL_ACCESS_KEY) is values
    assert values.tolist() == [-INF, 1.0, INF]
    with pytest.raises(TypeError):
        book._value_restorer(4.0, access_key=INTERNAL_ACCESS_KEY)


def test_thresholds_are_read_once_and_the_restorer_is_shared_by_a_shared_dictionary(book, thresholds):
    reads = thresholds({"VTS": 3})
    book._metric_is_mapped_to_real_line = False
    restorer = book._value_restorer
    thresholds({"VTS": 100})
    twin = Book()
    twin.__dict__ = book.__dict__
    assert twin._value_restorer is restorer is book._value_restorer
    assert len(reads) == 1
    np.testing.assert_array_equal(twin._value_restorer(np.array([5.0]), access_key=INTERNAL_ACCESS_KEY), [INF])


@pytest.mark.parametrize("threshold", [None, 3])
def test_the_restorer_refuses_every_other_key_and_leaves_the_values_untouched(book, thresholds, threshold):
    thresholds({"VTS": threshold})
    book._metric_is_mapped_to_real_line = False
    values = np.array([5.0])
    with pytest.raises(SilentDenialFault, match=r"^Wrong access key\.$") as raised:
        book._value_restorer(values, access_key="x" * 44)
    assert raised.value.__cause__ is None
    assert values.tolist() == [5.0]


@pytest.mark.parametrize(
    "call, named",
    [
        (lambda restore: restore(1.0), "access_key"),
        (lambda restore: restore(1.0, INTERNAL_ACCESS_KEY), "positional"),
        (lambda restore: restore(x=1.0, access_key=INTERNAL_ACCESS_KEY), "x"),
        (lambda restore: restore(access_key=INTERNAL_ACCESS_KEY), "'x'"),
        (lambda restore: restore(1.0, access_key=None), "access_key"),
        (lambda restore: restore(1.0, access_key=type("Key", (str,), {})(INTERNAL_ACCESS_KEY)), "access_key"),
        (lambda restore: restore(1.0, access_key=INTERNAL_ACCESS_KEY, key=INTERNAL_ACCESS_KEY), "'key'"),
    ],
    ids=["no-key", "key-by-position", "x-by-name", "no-x", "key-none", "key-subclass", "unknown-keyword"],
)
def test_a_wrong_call_of_the_clipping_restorer_is_a_type_error_that_never_shows_the_key(book, thresholds, call, named):
    thresholds({"VTS": 3})
    with pytest.raises(TypeError, match=named) as raised:
        call(book._value_restorer)
    assert INTERNAL_ACCESS_KEY not in str(raised.value)
