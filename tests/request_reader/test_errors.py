"""The seven argument errors: where they sit in the error hierarchy and what building one does."""

import importlib
import importlib.machinery
import logging
import pickle

import pytest

import velquor.velquor.back_end.forecast_book.request_reader.exceptions as errors
from velquor.velquor.exceptions import SilentFault
from velquor.velquor.exceptions.app_error import AppError

PACKAGE = "velquor.velquor.back_end.forecast_book.request_reader.exceptions"

# class, module, quiet (a SilentFault that logs when built), final
ERRORS = [
    ("BadMarketFault", "bad_market_fault", True, True),
    ("BadSymbolsFault", "bad_symbols_fault", True, True),
    ("BadMeasureFault", "bad_measure_fault", True, True),
    ("AbsentSymbolsFault", "absent_symbols_fault", True, False),
    ("BlankTextFault", "blank_text_fault", False, False),
    ("IssueDaysFault", "issue_days_fault", False, False),
    ("HorizonDayFault", "horizon_day_fault", False, False),
]


@pytest.mark.parametrize("name, module, quiet, final", ERRORS)
def test_bases_finality_and_debug_record(name, module, quiet, final, caplog):
    error_class = getattr(errors, name)
    assert error_class.__module__ == f"{PACKAGE}.{module}"
    assert error_class.__bases__ == ((SilentFault,) if quiet else (AppError,))
    assert getattr(error_class, "__final__", False) is final
    assert error_class.__doc__ is None

    caplog.set_level(logging.DEBUG)
    error = error_class("Some text.")
    assert isinstance(error, AppError)
    assert isinstance(error, SilentFault) is quiet
    assert str(error) == "Some text."
    recorded = [r for r in caplog.records if f"`{PACKAGE}.{module}.{name}`" in r.getMessage()]
    assert len(recorded) == (1 if quiet else 0)
    if quiet:
        assert recorded[0].levelno == logging.DEBUG


def test_the_package_exports_exactly_the_seven_errors():
    assert sorted(errors.__all__) == sorted(name for name, *_ in ERRORS)


def test_absent_symbols_default_message_is_a_constant_only():
    assert errors.AbsentSymbolsFault.DEFAULT_MESSAGE == "Set of tickers is empty."
    # Built without a message, it carries none: the constant is not put in its place.
    error = errors.AbsentSymbolsFault()
    assert error.args == (None,)


@pytest.mark.parametrize("name", [name for name, _, quiet, _ in ERRORS if quiet])
def test_quiet_errors_refuse_a_message_that_is_not_text(name):
    with pytest.raises(TypeError, match=r"^Argument 'message' has incorrect type \(expected str, got int\)$"):
        getattr(errors, name)(42)


@pytest.mark.parametrize("name", [name for name, *_ in ERRORS])
def test_the_message_is_taken_by_name_and_survives_pickling(name):
    error = getattr(errors, name)(message="Some text.")
    assert (str(error), error.args) == ("Some text.", ("Some text.",))
    copied = pickle.loads(pickle.dumps(error))
    assert (type(copied), copied.args) == (type(error), error.args)


@pytest.mark.parametrize(
    "name",
    [f"{PACKAGE}.{module}" for _, module, *_ in ERRORS]
    + ["velquor.velquor.back_end.forecast_book.request_reader._request_reader"],
)
def test_each_module_is_a_compiled_extension(name):
    module = importlib.import_module(name)
    assert isinstance(module.__loader__, importlib.machinery.ExtensionFileLoader)
