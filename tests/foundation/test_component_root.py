"""ComponentRoot, the settings stand-in and the core counts."""

import subprocess
import sys

import psutil
import pydantic
import pytest

from velquor.velquor._component_root import ComponentRoot
from velquor.velquor.back_end.api_config import APIConfig, _cores

from tests.support.common import Undecided


class Widget(ComponentRoot):
    class Part:
        pass

    @ComponentRoot.validate_arguments
    def scale(self, factor: int) -> int:
        return factor * 2


@ComponentRoot.validate_arguments
def shout(text: str, widget: Widget) -> str:
    return text.upper()


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: ComponentRoot._full_name(), "`velquor.velquor._component_root.ComponentRoot`"),
        (lambda: Widget._full_name(), f"`{__name__}.Widget`"),
        (lambda: Widget()._full_name(), f"`{__name__}.Widget`"),
        (lambda: Widget._full_name(target=Widget.Part), f"`{__name__}.Widget.Part`"),
        (lambda: ComponentRoot._full_name(target=int), "`builtins.int`"),
        (lambda: ComponentRoot._full_name(target=int, surround_by_backticks=False), "builtins.int"),
        (lambda: ComponentRoot._full_name(target=int, surround_by_backticks=0), "builtins.int"),
        (lambda: ComponentRoot._full_name(target=int, surround_by_backticks=""), "builtins.int"),
        (lambda: ComponentRoot._full_name(target=int, surround_by_backticks="no"), "`builtins.int`"),
    ],
)
def test_full_name(call, expected):
    assert call() == expected


def test_full_name_errors():
    with pytest.raises(TypeError):
        ComponentRoot._full_name(int)
    with pytest.raises(TypeError):
        ComponentRoot._full_name(other=1)
    with pytest.raises(AttributeError):
        ComponentRoot._full_name(target=object())
    with pytest.raises(LookupError, match="no answer"):
        ComponentRoot._full_name(surround_by_backticks=Undecided())


def test_abstract_base_without_abstract_methods():
    class Registered:
        pass

    ComponentRoot.register(Registered)  # what the abstract-class metaclass adds: virtual subclasses
    assert isinstance(Registered(), ComponentRoot) and not isinstance(object(), ComponentRoot)
    assert isinstance(ComponentRoot(), ComponentRoot) and isinstance(Widget(), ComponentRoot)


def test_validation_of_functions_and_methods():
    assert Widget().scale("4") == 8
    assert shout("hi", Widget()) == "HI"
    with pytest.raises(pydantic.ValidationError):
        Widget().scale("four")
    with pytest.raises(pydantic.ValidationError):
        shout("hi", object())


def test_one_shared_decorator():
    assert ComponentRoot.validate_arguments is ComponentRoot.validate_arguments
    assert ComponentRoot.__dict__["validate_arguments"] is Widget.validate_arguments


def test_community_account_by_default(monkeypatch):
    assert APIConfig._user_name == APIConfig.COMMUNITY_USER_NAME
    assert APIConfig._using_community_user() and not APIConfig._client_provided_credentials()
    monkeypatch.setattr(APIConfig, "_user_name", "someone")
    monkeypatch.setattr(APIConfig, "_api_key", "key")
    assert not APIConfig._using_community_user() and APIConfig._client_provided_credentials()


def test_core_counts_are_psutils():
    assert (_cores.NUMBER_LOGICAL_CORES, _cores.NUMBER_PHYSICAL_CORES) == (
        psutil.cpu_count(logical=True), psutil.cpu_count(logical=False))


# Imports `_cores` with psutil's counter replaced: 16 logical cores, the physical count from the argument.
COUNTING_IMPORT = """
import sys
import psutil

calls = []

def cpu_count(logical=True):
    calls.append(logical)
    if not logical and sys.argv[1] == "fail":
        raise RuntimeError("no count")
    return 16 if logical else eval(sys.argv[1])

psutil.cpu_count = cpu_count
try:
    from velquor.velquor.back_end.api_config import _cores
except ImportError as error:  # the failed initialisation, caused by psutil's error
    print(calls, "failed:", repr(error.__cause__))
else:
    counts = [(_cores.NUMBER_LOGICAL_CORES, _cores.NUMBER_PHYSICAL_CORES) for _ in range(2)]
    print(calls, *counts[1])
"""


@pytest.mark.parametrize("physical, printed", [
    ("8", "[True, False] 16 8"),
    ("None", "[True, False] 16 None"),  # a count the system does not report
    ("fail", "[True, False] failed: RuntimeError('no count')"),
])
def test_cores_are_counted_once_when_the_module_is_imported(physical, printed):
    result = subprocess.run([sys.executable, "-c", COUNTING_IMPORT, physical], capture_output=True, text=True,
                            check=True)
    assert result.stdout.strip() == printed
