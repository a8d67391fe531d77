"""Target, metric and ticker rules, and the order in which a request's arguments are checked."""

import re

import pytest

import velquor.velquor.back_end.forecast_book.request_reader._request_reader as request_reader
from velquor.velquor.back_end.forecast_book.request_reader import RequestReader
from velquor.velquor.back_end.forecast_book.request_reader.exceptions import (
    AbsentSymbolsFault,
    BadMarketFault,
    BadMeasureFault,
    BadSymbolsFault,
    BlankTextFault,
    HorizonDayFault,
    IssueDaysFault,
)

from tests.support.common import Text, incorrect_type


def exactly(message):
    return "^" + re.escape(message) + "$"


def type_message(name, expected, given):
    return exactly(incorrect_type(name, expected, given))


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        # The four type checks come before every step.
        (dict(target="", metric=1, confidence_level=95), TypeError, type_message("metric", "str", "int")),
        (dict(target=None), TypeError, type_message("target", "str", "NoneType")),
        (dict(target="", confidence_level=95), TypeError, type_message("confidence_level", "float", "int")),
        (dict(target="", max_number_threads=True), TypeError, type_message("max_number_threads", "int", "bool")),
        # Then the steps, each hiding the ones after it.
        (dict(target="", metric="Var"), BlankTextFault, "Argument `target` cannot be an empty string."),
        (dict(target="nyse", metric="Var", tickers=[]), BadMarketFault, "Target 'nyse' is invalid."),
        (dict(metric="Var", tickers=[]), BadMeasureFault, "Metric 'Var' is invalid."),
        (dict(tickers=[], first_issue_day="2021-01-15", last_issue_day="2021-01-14"),
         AbsentSymbolsFault, "Provided set of tickers is empty."),
        (dict(first_issue_day="2021-01-15", last_issue_day="2021-01-14", forecasted_date="2021-01-15"),
         IssueDaysFault, "Inconsistent boundary issue days."),
        (dict(first_issue_day="2021-01-14", forecasted_date="2021-01-15", short_position=True),
         HorizonDayFault, None),
        (dict(short_position=True, confidence_level=100.0),
         ValueError, "Argument `short_position` must be `False` when `metric` is set to 'VTS'."),
        (dict(confidence_level=100.0, max_number_threads=0),
         ValueError, "Argument `confidence_level` must be strictly positive and strictly smaller than 100."),
        (dict(max_number_threads=0), ValueError, "Argument `max_number_threads` must be strictly positive."),
    ],
)
def test_only_the_first_failing_step_is_reported(read, arguments, error, message):
    with pytest.raises(error) as caught:
        read(**arguments)
    assert type(caught.value) is error
    if message is not None:
        assert re.fullmatch(message if message.startswith("^") else exactly(message), str(caught.value))


@pytest.mark.parametrize(
    "target, error, message",
    [
        ("", BlankTextFault, "Argument `target` cannot be an empty string."),
        ("nyse", BadMarketFault, "Target 'nyse' is invalid."),
        (" NYSE", BadMarketFault, "Target ' NYSE' is invalid."),
        ("NYSE1", BadMarketFault, "Target 'NYSE1' is invalid."),
        ("NY SE", BadMarketFault, "Target 'NY SE' is invalid."),
        ("1NYSE", BadMarketFault, "Target '1NYSE' is invalid."),
        ("ABCDEFGHIJKL", BadMarketFault, "Target 'ABCDEFGHIJKL' is invalid."),
        ("__NYSE", BadMarketFault, "Target '__NYSE' is invalid."),
    ],
)
def test_target_refused(read, target, error, message):
    with pytest.raises(error, match=exactly(message)):
        read(target=target)


def test_target_of_a_text_subclass_is_refused(read):
    with pytest.raises(TypeError, match=type_message("target", "str", "Text")):
        read(target=Text("NYSE"))


@pytest.mark.parametrize("target", ["X", "_", "_NYSE", "NASDAQ", "US", "CRYPTO", "ABCDEFGHIJK"])
def test_target_accepted_and_kept_as_given(read, target):
    assert read(target=target).target == target


@pytest.mark.parametrize(
    "metric, stored",
    [
        (None, None),
        ("  VaR ", "VaR"),
        ("VaR", "VaR"),
        ("var", "VAR"),
        ("es", "ES"),
        ("vts", "VTS"),
        ("VTS", "VTS"),
        ("   ", ""),
    ],
)
def test_metric_normalised(read, metric, stored):
    assert read(metric=metric).metric == stored


@pytest.mark.parametrize("metric, named", [("Var", "Var"), ("Es", "Es"), ("vts1", "VTS1"), ("V-TS", "V-TS"),
                                           ("abcdefghijk", "ABCDEFGHIJK")])
def test_metric_refused(read, metric, named):
    with pytest.raises(BadMeasureFault, match=exactly(f"Metric '{named}' is invalid.")):
        read(metric=metric)


def fresh(tickers):
    """A generator stands in the table as its factory, so that every parse gets a new one."""
    return tickers() if callable(tickers) else tickers


@pytest.mark.parametrize(
    "tickers, sorted_result, unsorted_result",
    [
        ("GS, IBM; ABC,gme", ["ABC", "GME", "GS", "IBM"], ["GS", "IBM", "ABC", "GME"]),
        ("", [""], [""]),
        ("GS,,IBM", ["", "GS", "IBM"], ["GS", "", "IBM"]),
        ("GS,", ["", "GS"], ["GS", ""]),
        (" ibm ;gs", ["GS", "IBM"], ["IBM", "GS"]),
        (["IBM", "GS"], ["GS", "IBM"], ["IBM", "GS"]),
        (["gs", "GS "], ["GS"], ["GS"]),
        (["GS", "brk.b"], ["GS"], ["GS"]),
        (["GS, IBM", "IBM"], ["IBM"], ["IBM"]),
        (["ABCDEFGHIJK", "ABCDEFGHIJ"], ["ABCDEFGHIJ"], ["ABCDEFGHIJ"]),
        ([["msft", "GS"], ("IBM", "gs")], ["GS", "IBM", "MSFT"], ["MSFT", "GS", "IBM"]),
        (lambda: (name for name in ["b", "a", "b"]), ["A", "B"], ["B", "A"]),
    ],
)
@pytest.mark.parametrize("allowed", [True, False])
def test_tickers_parsed(read, sorting, tickers, sorted_result, unsorted_result, allowed):
    sorting(allowed)
    expected = sorted_result if allowed else unsorted_result
    assert RequestReader.effectively_parse_tickers(fresh(tickers)) == expected
    parsed = read(tickers=fresh(tickers)).tickers
    assert type(parsed) is list and parsed == expected


def test_sorting_setting_is_read_at_each_parse(sorting):
    sorting(False)
    assert RequestReader.effectively_parse_tickers(["IBM", "GS"]) == ["IBM", "GS"]
    sorting(True)
    assert RequestReader.effectively_parse_tickers(["IBM", "GS"]) == ["GS", "IBM"]
    sorting(0)  # only its truth counts
    assert RequestReader.effectively_parse_tickers(["IBM", "GS"]) == ["IBM", "GS"]


def test_no_tickers_means_every_ticker(read):
    assert read(tickers=None).tickers is None


def fails_to_iterate():
    raise RuntimeError("broken")
    yield  # pragma: no cover


@pytest.mark.parametrize(
    "tickers, error, message",
    [
        ([], AbsentSymbolsFault, "Provided set of tickers is empty."),
        ([[]], AbsentSymbolsFault, "Provided set of tickers is empty."),
        (["brk.b"], BadSymbolsFault, "All tickers are invalid."),
        (["GS IBM", "1A"], BadSymbolsFault, "All tickers are invalid."),
        (42, TypeError, "Failed to convert `tickers` argument to flat list."),
        ([42], TypeError, "Failed to convert `tickers` argument to flat list."),
        (fails_to_iterate(), TypeError, "Failed to convert `tickers` argument to flat list."),
        ([["GS", 7]], TypeError, "Argument 's' has incorrect type (expected str, got int)"),
        ([Text("GS")], TypeError, "Argument 's' has incorrect type (expected str, got Text)"),
        (Text("GS"), TypeError, "Argument 'tickers' has incorrect type (expected str, got Text)"),
    ],
)
def test_tickers_refused(read, tickers, error, message):
    with pytest.raises(error, match=exactly(message)) as caught:
        read(tickers=tickers)
    assert type(caught.value) is error


def test_flattening_failure_hides_the_error_it_replaces():
    with pytest.raises(TypeError) as caught:
        RequestReader.effectively_parse_tickers(42)
    assert caught.value.__cause__ is None
    assert caught.value.__suppress_context__


@pytest.mark.parametrize(
    "function, result, message",
    [
        ("flat_list", ("GS",), "Expected list, got tuple"),
        ("remove_duplicates", ("GS",), "Argument 'tickers' has incorrect type (expected list, got tuple)"),
    ],
)
def test_sequence_functions_must_return_a_plain_list(monkeypatch, function, result, message):
    monkeypatch.setattr(request_reader, function, lambda items: result)
    with pytest.raises(TypeError, match=exactly(message)):
        RequestReader.effectively_parse_tickers(["GS"])


@pytest.mark.parametrize(
    "name, arguments",
    [
        ("BlankTextFault", dict(target="")),
        ("BadMarketFault", dict(target="nyse")),
        ("BadMeasureFault", dict(metric="Var")),
        ("AbsentSymbolsFault", dict(tickers=[])),
        ("BadSymbolsFault", dict(tickers=["brk.b"])),
        ("IssueDaysFault", dict(first_issue_day="2024-01-03", last_issue_day="2024-01-02")),
        ("HorizonDayFault", dict(first_issue_day="2024-01-02", last_issue_day="2024-01-03",
                                 forecasted_date="2024-01-09")),
    ],
)
def test_argument_errors_are_module_names_looked_up_when_raised(read, monkeypatch, name, arguments):
    replacement = type(name, (Exception,), {})
    monkeypatch.setattr(request_reader, name, replacement)
    with pytest.raises(replacement):
        read(**arguments)


@pytest.mark.parametrize(
    "name, expected",
    [("", True), ("GS", True), ("ABCDEFGHIJ", True), ("ABCDEFGHIJK", False), ("gs", False), ("BRK.B", False),
     ("G S", False), ("GS1", False), ("É", False)],
)
def test_name_test(name, expected):
    assert RequestReader.is_slim_and_made_up_of_A_to_Z(name) is expected


def test_name_test_takes_exact_text():
    with pytest.raises(TypeError, match=type_message("s", "str", "NoneType")):
        RequestReader.is_slim_and_made_up_of_A_to_Z(None)
