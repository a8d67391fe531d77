"""The worksheet-function runner: status bar, target calls, failures as cell texts and formatting."""

from __future__ import annotations

import collections
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.forecast_book.fetch_motor.exceptions import AbsentValuesFault

from tests.support.common import CONNECTION_STRING_FAILURES, SEALED_PARTS, Text, incorrect_type

from .conftest import forecast_table, formats, udfs_module

MESSAGE = "Requesting Velquor data..."


class Interrupted(BaseException):
    """An exception outside the ordinary error family, as an interrupt is."""


@pytest.fixture
def worker(monkeypatch):
    """The runner's module, with targets of the test's own in its table."""
    module = udfs_module("worker")
    calls = []

    def returning(value):
        def target(*args):
            calls.append(args)
            return value() if callable(value) else value
        return target

    def raising(error):
        def target(*args):
            calls.append(args)
            raise error
        return target

    targets = {
        "table": returning(forecast_table),
        "number": returning(2.5),
        "whole": returning(7),
        "int64": returning(np.int64(7)),
        "int32": returning(np.int32(7)),
        "truth": returning(True),
        "text": returning("done"),
        "rows": returning([["GS"], ["IBM"]]),
        "unnamed_index": returning(lambda: forecast_table().rename_axis(None)),
        "absent": raising(AbsentValuesFault("Cannot find data matching the request.")),
        "silent": raising(KeyError()),
        "interrupted": raising(Interrupted("stop")),
    }
    monkeypatch.setattr(module, "_target_functions", targets)
    module.calls = calls
    yield module
    del module.calls


def history(sheet):
    return sheet.book.app.status_bar_history


@pytest.mark.parametrize("name, data", [
    ("table", None),
    ("absent", "AbsentValuesFault: Cannot find data matching the request."),
    ("silent", "KeyError: "),
])
def test_the_status_bar_is_reset_after_a_result_or_a_failure(worker, sheet, name, data):
    done = worker.Worker(name, sheet.range("B2"), style_output_cells=False)
    assert history(sheet) == [MESSAGE, False]
    if data is None:
        pd.testing.assert_frame_equal(done.data, forecast_table())
    else:
        assert done.data == data and sheet.formats == {}


def test_an_interrupt_passes_after_the_status_bar_is_reset(worker, sheet):
    with pytest.raises(Interrupted):
        worker.Worker("interrupted", sheet.range("B2"), status_bar_message="Wait")
    assert history(sheet) == ["Wait", False]


def test_an_error_of_the_reset_itself_passes_with_the_targets_error_as_its_context(worker):
    class BusyExcel:
        def __init__(self):
            self.history = []

        status_bar = property(lambda self: self.history[-1], lambda self, value: self.record(value))

        def record(self, value):
            self.history.append(value)
            if value is False:
                raise OSError("Excel is busy")

    excel = BusyExcel()
    caller = SimpleNamespace(sheet=SimpleNamespace(book=SimpleNamespace(app=excel)))
    with pytest.raises(OSError) as failed:
        worker.Worker("interrupted", caller)
    assert isinstance(failed.value.__context__, Interrupted) and excel.history == [MESSAGE, False]


def test_an_unknown_name_fails_before_the_status_bar_is_touched(worker, sheet):
    with pytest.raises(NameError, match="^name '__import__' is not defined$"):
        worker.Worker("__import__", sheet.range("B2"))
    assert history(sheet) == [] and worker.calls == []


def test_the_target_table_holds_what_the_worksheet_function_module_exports():
    worker, core = udfs_module("worker"), udfs_module("core")
    assert dict(worker._target_functions) == {name: getattr(core, name) for name in core.__all__}
    with pytest.raises(TypeError):
        worker._target_functions["extra"] = print
    sheet_less = object()
    for public_but_not_exported in ("ARGUMENT_HELP", "outlook_table", "pd"):
        with pytest.raises(NameError):
            worker.Worker(public_but_not_exported, sheet_less)


@pytest.mark.parametrize("arguments, message", [
    ({"target_function_name": Text("table")}, incorrect_type("target_function_name", "str", "Text")),
    ({"target_function_name": None}, incorrect_type("target_function_name", "str", "NoneType")),
    ({"target_function_kwargs": collections.OrderedDict()}, incorrect_type("target_function_kwargs", "dict", "collections.OrderedDict")),
    ({"target_function_kwargs": [("a", 1)]}, incorrect_type("target_function_kwargs", "dict", "list")),
    ({"status_bar_message": None}, incorrect_type("status_bar_message", "str", "NoneType")),
    ({"status_bar_message": Text("wait")}, incorrect_type("status_bar_message", "str", "Text")),
])
def test_wrong_argument_types_are_refused_before_anything_happens(worker, sheet, arguments, message):
    call = {"target_function_name": "table", "caller": sheet.range("B2"), **arguments}
    with pytest.raises(TypeError) as refused:
        worker.Worker(**call)
    assert str(refused.value) == message
    assert history(sheet) == [] and worker.calls == []


def test_the_keyword_dictionary_is_the_targets_second_argument_when_given(worker, sheet):
    caller, kwargs = sheet.range("B2"), {}
    alone = worker.Worker("text", caller)
    with_kwargs = worker.Worker("text", caller, target_function_kwargs=kwargs)
    assert worker.calls == [(caller,), (caller, {})] and worker.calls[1][1] is kwargs
    assert alone.augmented_target_func_args == (caller,)
    assert with_kwargs.augmented_target_func_args is with_kwargs.augmented_target_func_args


@pytest.mark.parametrize("flag, formatted", [
    (True, True), ("yes", True), (3, True), (False, False), (0, False), ("", False), (None, False),
])
def test_the_formatting_flag_is_read_by_its_truth(worker, sheet, flag, formatted):
    worker.Worker("table", sheet.range("B2"), style_output_cells=flag)
    assert bool(sheet.formats) is formatted
    assert sheet.book.app.screen_updating_history == ([False, True] if formatted else [])


@pytest.mark.parametrize("name, number_formatted", [
    ("number", True), ("whole", True), ("int64", True), ("int32", True), ("truth", False), ("text", False),
    ("rows", False),
])
def test_a_result_without_a_table_is_formatted_as_a_number_or_left_as_written(worker, sheet, name, number_formatted):
    done = worker.Worker(name, sheet.range("D4"))
    assert done.data == worker._target_functions[name]()
    expected = {"D4": {"number_format": "0.0000"}} if number_formatted else {}
    assert sheet.formats == expected and history(sheet) == [MESSAGE, False]


def test_a_formatting_error_passes_after_the_status_bar_is_reset(worker, sheet):
    with pytest.raises(TypeError):
        worker.Worker("unnamed_index", sheet.range("B2"))
    assert history(sheet) == [MESSAGE, False]
    assert sheet.book.app.screen_updating_history == [False, True]
    assert formats(sheet, "bold"), "the header was formatted before the failure"


def test_a_failure_text_shows_no_secret(worker, sheet, monkeypatch):
    monkeypatch.setattr(APIConfig, "_api_key", "k3y0fAlice0123456789abcde")
    monkeypatch.setattr(APIConfig, "DATABASE_PASSWORD_SUFFIX", "Sfx9")
    monkeypatch.setattr(APIConfig, "COMMUNITY_API_KEY", "")  # an empty secret masks nothing
    monkeypatch.setitem(worker._target_functions, "leaky", lambda caller: (_ for _ in ()).throw(ConnectionError(
        "cannot reach host=127.0.0.2 user=alice password='k3y0fAlice0123456789abcdeSfx9' sslmode=require; "
        "also tried postgresql://alice:hunter2@127.0.0.2/db with key k3y0fAlice0123456789abcde")))
    done = worker.Worker("leaky", sheet.range("B2"))
    assert done.data == "ConnectionError: cannot reach ****** also tried ****** with key ******"


@pytest.mark.parametrize("text, expected", CONNECTION_STRING_FAILURES, ids=["key=value", "URI"])
def test_a_failure_text_shows_no_part_of_a_connection_string(worker, sheet, monkeypatch, text, expected):
    monkeypatch.setitem(worker._target_functions, "unreachable",
                        lambda caller: (_ for _ in ()).throw(ConnectionError(text)))
    done = worker.Worker("unreachable", sheet.range("B2"))
    assert done.data == f"ConnectionError: {expected}"
    assert not [part for part in SEALED_PARTS if part in done.data]


def test_a_bare_instance_is_refused_clearly(worker):
    bare = worker.Worker.__new__(worker.Worker)
    with pytest.raises(AttributeError):
        bare._work()
    with pytest.raises(AttributeError):
        bare.app
