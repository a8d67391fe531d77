"""The decorators: switch interval, warning filters and caching set back, and the access-key lock."""

import inspect
import sys
import threading
import warnings

import pydantic
import pytest

from velquor.velquor._access_key import INTERNAL_ACCESS_KEY
from velquor.velquor._component_root import ComponentRoot
from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.exceptions import SilentDenialFault
from velquor.velquor.back_end.forecast_book._utils import decorators
from velquor.velquor.back_end.forecast_book._utils.decorators import (
    enforce_caching,
    ignore_warnings,
    mitigate_thread_switching_overhead,
    requires_access_key,
)

D = decorators.PYTHON_DEFAULT_SWITCH_INTERVAL
WAIT = 10  # seconds; a bound on every wait for the other thread, never reached when all is well


class Boom(Exception):
    pass


@pytest.fixture(autouse=True)
def process_wide_state(monkeypatch):
    """Every test leaves the switch interval and the caching setting as it found them."""
    before = sys.getswitchinterval()
    monkeypatch.setattr(APIConfig, "allow_caching", APIConfig.allow_caching)
    yield
    sys.setswitchinterval(before)


def seen_inside(decorator, observe, raises=False):
    """Runs a function under `decorator` that returns or raises; returns what `observe()` gave inside it."""
    seen = []

    @decorator
    def request():
        seen.append(observe())
        if raises:
            raise Boom

    if raises:
        with pytest.raises(Boom):
            request()
    else:
        request()
    (inside,) = seen  # the function ran exactly once
    return inside


def seen_interval(switch_interval, raises=False):
    """Runs a decorated function; returns the interval it saw and the one left after it."""
    inside = seen_inside(mitigate_thread_switching_overhead(switch_interval), sys.getswitchinterval, raises)
    return inside, sys.getswitchinterval()


@pytest.mark.parametrize("raises", [False, True], ids=["returns", "raises"])
@pytest.mark.parametrize(
    "before, interval, during, after",
    [
        (D, 2 * D, 2 * D, D),
        (D / 2, 2 * D, 2 * D, D / 2),
        (3 * D, 2 * D, 2 * D, D),
        (D / 2, None, D, D / 2),
        (3 * D, None, D, D),
    ],
    ids=["at-default", "below-default", "above-default", "none-below", "none-above"],
)
def test_switch_interval_during_and_after_the_call(before, interval, during, after, raises):
    sys.setswitchinterval(before)
    assert seen_interval(interval, raises) == pytest.approx((during, after))


def test_a_refused_switch_interval_fails_every_call_before_the_function_runs():
    sys.setswitchinterval(D / 2)
    ran = []
    request = mitigate_thread_switching_overhead(0)(lambda: ran.append(True))
    with pytest.raises(ValueError):
        request()
    assert ran == [] and sys.getswitchinterval() == pytest.approx(D / 2)


def test_the_default_interval_is_the_setting_read_when_the_module_loaded(monkeypatch):
    at_load = APIConfig.thread_pool_switch_interval
    monkeypatch.setattr(APIConfig, "thread_pool_switch_interval", 0.25)
    seen = []
    mitigate_thread_switching_overhead()(lambda: seen.append(sys.getswitchinterval()))()
    assert seen == [pytest.approx(at_load)]


@pytest.mark.parametrize("raises", [False, True], ids=["returns", "raises"])
def test_ignore_warnings_silences_even_error_filters_and_puts_them_back(raises):
    @ignore_warnings
    def noisy():
        warnings.warn("inside", UserWarning)
        if raises:
            raise Boom
        return "done"

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        if raises:
            with pytest.raises(Boom):
                noisy()
        else:
            assert noisy() == "done"
        with pytest.raises(UserWarning, match="outside"):
            warnings.warn("outside", UserWarning)


@pytest.mark.parametrize("raises", [False, True], ids=["returns", "raises"])
@pytest.mark.parametrize("allowed", [False, True])
def test_enforce_caching_switches_caching_on_for_the_call(allowed, raises):
    APIConfig.allow_caching = allowed
    assert seen_inside(enforce_caching, lambda: APIConfig.allow_caching, raises) is True
    assert APIConfig.allow_caching is allowed


# ---- Overlapping calls on two threads ----------------------------------------------------------

# Per decorator: how to set the user's state, the decorator, a probe of the changed state inside a
# call, and a probe that the user's state is back.


def caching_case():
    def user_state():
        APIConfig.allow_caching = False

    return user_state, enforce_caching, lambda: APIConfig.allow_caching is True, lambda: APIConfig.allow_caching is False


def switch_interval_case():
    def user_state():
        sys.setswitchinterval(D / 2)

    def changed():
        return sys.getswitchinterval() == pytest.approx(2 * D)

    def restored():
        return sys.getswitchinterval() == pytest.approx(D / 2)

    return user_state, mitigate_thread_switching_overhead(2 * D), changed, restored


def warnings_case():
    def user_state():
        warnings.simplefilter("error")

    def changed():
        warnings.warn("while a call runs", UserWarning)  # raises unless ignored
        return True

    def restored():
        with pytest.raises(UserWarning):
            warnings.warn("after the calls", UserWarning)
        return True

    return user_state, ignore_warnings, changed, restored


@pytest.mark.parametrize("case", [caching_case, switch_interval_case, warnings_case], ids=["caching", "interval", "warnings"])
def test_overlapping_calls_restore_the_users_state_once_the_last_one_ends(case):
    user_state, decorator, changed, restored = case()
    first_inside, second_inside, first_may_end, second_may_end = (threading.Event() for _ in range(4))
    seen = {}

    @decorator
    def first_call():
        first_inside.set()
        assert first_may_end.wait(WAIT)

    @decorator
    def second_call():
        second_inside.set()
        assert second_may_end.wait(WAIT)
        seen["changed after the first ended"] = changed()

    with warnings.catch_warnings():
        user_state()
        first = threading.Thread(target=first_call)
        second = threading.Thread(target=second_call)
        first.start()
        assert first_inside.wait(WAIT)
        second.start()
        assert second_inside.wait(WAIT)
        first_may_end.set()
        first.join(WAIT)
        second_may_end.set()
        second.join(WAIT)
        assert not first.is_alive() and not second.is_alive()
        assert seen == {"changed after the first ended": True}
        assert restored()


# ---- Signatures seen through the wrappers -------------------------------------------------------


@pytest.mark.parametrize("decorator", [ignore_warnings, enforce_caching, mitigate_thread_switching_overhead()])
def test_wrappers_carry_the_functions_name_and_signature(decorator):
    def dump(self, ticker: str, level: float = 95.0) -> str:
        """Writes the workbook."""
        return ticker

    wrapped = decorator(dump)
    assert (wrapped.__name__, wrapped.__doc__, wrapped.__wrapped__) == ("dump", "Writes the workbook.", dump)
    assert inspect.signature(wrapped) == inspect.signature(dump)


@pytest.mark.parametrize("decorator", [ignore_warnings, enforce_caching])
def test_argument_validation_above_a_wrapper_checks_the_real_arguments_of_a_method(decorator):
    calls = []

    class Book:
        @ComponentRoot.validate_arguments
        @decorator
        def view(self, rows: int) -> int:
            calls.append(rows)
            return rows

    assert Book().view("3") == 3
    with pytest.raises(pydantic.ValidationError):
        Book().view("three")
    assert calls == [3]


def test_a_wrapped_constructor_binds_like_a_method():
    class Book:
        @mitigate_thread_switching_overhead(2 * D)
        def __init__(self, target):
            self.target = target
            self.interval = sys.getswitchinterval()

    book = Book("NYSE")
    assert (book.target, book.interval) == ("NYSE", pytest.approx(2 * D))


# ---- The access-key lock -------------------------------------------------------------------------


@pytest.fixture
def locked():
    """A locked doubling function and the list of the values it was called with."""
    calls = []

    def double(x):
        calls.append(x)
        return 2 * x

    return requires_access_key(double), calls


def test_the_lock_opens_for_the_internal_key_only(locked):
    guarded, calls = locked
    assert guarded(21, access_key=INTERNAL_ACCESS_KEY) == 42
    with pytest.raises(SilentDenialFault, match=r"^Wrong access key\.$") as raised:
        guarded(21, access_key=INTERNAL_ACCESS_KEY[:-1] + "x")
    assert raised.value.__cause__ is None
    assert calls == [21]
    assert guarded.__name__ == "func_wrapper"


@pytest.mark.parametrize(
    "call, named",
    [
        (lambda guarded: guarded(1), "access_key"),
        (lambda guarded: guarded(1, INTERNAL_ACCESS_KEY), "positional"),
        (lambda guarded: guarded(x=1, access_key=INTERNAL_ACCESS_KEY), "x"),
        (lambda guarded: guarded(1, access_key=None), "access_key"),
        (lambda guarded: guarded(1, access_key=b"key"), "access_key"),
        (lambda guarded: guarded(1, access_key=type("Key", (str,), {})(INTERNAL_ACCESS_KEY)), "access_key"),
        (lambda guarded: guarded(1, 2, access_key=INTERNAL_ACCESS_KEY), "positional"),
    ],
    ids=["no-key", "key-by-position", "x-by-name", "key-none", "key-bytes", "key-subclass", "two-values"],
)
def test_a_wrong_call_is_a_type_error_before_the_key_is_compared(locked, call, named):
    guarded, calls = locked
    with pytest.raises(TypeError, match=named) as raised:
        call(guarded)
    assert INTERNAL_ACCESS_KEY not in str(raised.value)
    assert calls == []
