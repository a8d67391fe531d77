"""The package's error classes: bases, the records they write when built, argument checks."""

import logging

import pytest

from velquor.velquor.back_end import exceptions as back_end
from velquor.velquor.back_end.exceptions.rate_limit_exceeded_errors.base import BaseRateLimitExceededError
from velquor.velquor.exceptions import RecordedSilentFault, SilentFault, SilentMinorFault
from velquor.velquor.exceptions.app_error import AppError

from tests.support.common import Text

SILENT_FAULT_LOGGER = "velquor.velquor.exceptions.quiet.silent_fault"
RECORDED_LOGGER = "velquor.velquor.exceptions.quiet.recorded_silent_fault"


@pytest.mark.parametrize(
    "cls, module, ancestors, strangers",
    [
        (SilentFault, "velquor.velquor.exceptions.quiet.silent_fault", [AppError, Exception], [ConnectionError]),
        (RecordedSilentFault, "velquor.velquor.exceptions.quiet.recorded_silent_fault", [SilentFault], []),
        (SilentMinorFault, "velquor.velquor.exceptions.quiet.silent_minor_fault", [SilentFault], []),
        (back_end.SilentDenialFault, "velquor.velquor.back_end.exceptions.silent_denial_fault",
         [SilentFault, PermissionError, OSError], [ConnectionError]),
        (back_end.NoPlanFault, "velquor.velquor.back_end.exceptions.no_plan_fault", [SilentFault], [RecordedSilentFault]),
        (back_end.FetchCallFault, "velquor.velquor.back_end.exceptions.fetch_call_fault",
         [RecordedSilentFault, SilentFault], [ConnectionError]),
        (back_end.MirrorLinkFault, "velquor.velquor.back_end.exceptions.connection_errors.mirror_link_fault",
         [RecordedSilentFault, ConnectionError, OSError], [SilentMinorFault]),
        (back_end.LinkLostFault, "velquor.velquor.back_end.exceptions.connection_errors.link_lost_fault",
         [SilentMinorFault, SilentFault, ConnectionError], [RecordedSilentFault]),
        (back_end.LinkQuotaFault, "velquor.velquor.back_end.exceptions.connection_errors.link_quota_fault",
         [SilentMinorFault, SilentFault, ConnectionError], [RecordedSilentFault]),
        (back_end.DailyRateLimitExceededError, "velquor.velquor.back_end.exceptions.rate_limit_exceeded_errors.daily",
         [BaseRateLimitExceededError, AppError], [back_end.RateLimitExceededError, SilentFault]),
    ],
)
def test_class_hierarchy(cls, module, ancestors, strangers):
    assert cls.__module__ == module
    assert cls.__qualname__ == cls.__name__
    assert cls.__doc__ is None
    error = cls()
    for ancestor in ancestors:
        assert isinstance(error, ancestor)
    for stranger in strangers:
        assert not isinstance(error, stranger)


def test_builtin_bases_let_callers_catch_by_builtin_class():
    with pytest.raises(ConnectionError):
        raise back_end.LinkQuotaFault
    with pytest.raises(PermissionError):
        raise back_end.SilentDenialFault("Wrong access key.")


def test_a_daily_limit_is_not_a_retryable_limit():
    assert not issubclass(back_end.DailyRateLimitExceededError, back_end.RateLimitExceededError)
    assert not issubclass(back_end.RateLimitExceededError, BaseRateLimitExceededError)


@pytest.mark.parametrize(
    "cls, final",
    [
        (back_end.FetchCallFault, True), (back_end.MirrorLinkFault, True), (back_end.LinkLostFault, True),
        (back_end.LinkQuotaFault, True), (back_end.DailyRateLimitExceededError, True),
        (back_end.NoPlanFault, False), (back_end.SilentDenialFault, False), (SilentFault, False),
    ],
)
def test_final_marker_has_no_runtime_effect(cls, final):
    assert getattr(cls, "__final__", False) is final
    type("Derived", (cls,), {})()  # subclassing stays possible


def test_building_writes_the_debug_record(caplog):
    caplog.set_level(logging.DEBUG)
    error = back_end.NoPlanFault()
    assert error.args == (None,)
    [record] = caplog.records
    assert (record.name, record.levelno) == (SILENT_FAULT_LOGGER, logging.DEBUG)
    assert record.getMessage() == (
        "\n            About to raise a custom `velquor` exception"
        "\n            (subclass of `velquor.velquor.back_end.exceptions.no_plan_fault.NoPlanFault`)."
        "\n        "
    )


def test_record_names_a_subclass_defined_elsewhere(caplog):
    caplog.set_level(logging.DEBUG)

    class Outer:
        class Refusal(back_end.FetchCallFault):
            pass

    Outer.Refusal("text")
    assert f"`{__name__}.test_record_names_a_subclass_defined_elsewhere.<locals>.Outer.Refusal`" in caplog.text


def test_recorded_fault_records_the_handled_exception_first(caplog):
    caplog.set_level(logging.DEBUG)
    try:
        raise KeyError("driver failure")
    except KeyError as failure:
        back_end.MirrorLinkFault(exception=failure)
    error_record, debug_record = caplog.records
    assert (error_record.name, error_record.levelno, error_record.getMessage()) == (RECORDED_LOGGER, logging.ERROR, "None")
    assert error_record.exc_info[1].args == ("driver failure",)
    assert debug_record.name == SILENT_FAULT_LOGGER


def test_recorded_fault_uses_the_handled_exception_not_the_argument(caplog):
    caplog.set_level(logging.DEBUG)
    try:
        raise ValueError("being handled")
    except ValueError:
        back_end.FetchCallFault("message", RuntimeError("argument"))
    assert caplog.records[0].getMessage() == "message"
    assert caplog.records[0].exc_info[1].args == ("being handled",)


def test_recorded_fault_without_exception_writes_only_the_debug_record(caplog):
    caplog.set_level(logging.DEBUG)
    back_end.FetchCallFault("message")
    assert [r.levelno for r in caplog.records] == [logging.DEBUG]


@pytest.mark.parametrize(
    "build, message",
    [
        (lambda: back_end.SilentDenialFault(Text("x")), "Argument 'message' has incorrect type (expected str, got Text)"),
        (lambda: back_end.NoPlanFault(message=1), "Argument 'message' has incorrect type (expected str, got int)"),
        (lambda: back_end.FetchCallFault("m", "text"), "Argument 'exception' has incorrect type (expected Exception, got str)"),
        (lambda: back_end.FetchCallFault("m", KeyboardInterrupt()),
         "Argument 'exception' has incorrect type (expected Exception, got KeyboardInterrupt)"),
        (lambda: back_end.FetchCallFault(b"m", ValueError()), "Argument 'message' has incorrect type (expected str, got bytes)"),
    ],
)
def test_bad_arguments_fail_before_anything_is_logged(caplog, build, message):
    caplog.set_level(logging.DEBUG)
    with pytest.raises(TypeError) as failure:
        build()
    assert str(failure.value) == message
    assert caplog.records == []
