"""ComponentRoot, the settings stand-in and the core counts."""

import abc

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
    assert isinstance(ComponentRoot, abc.ABCMeta) and abc.ABC in ComponentRoot.__bases__
    assert ComponentRoot.__doc__ is None
    Widget()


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


def test_core_counts():
    assert _cores.NUMBER_LOGICAL_CORES >= _cores.NUMBER_PHYSICAL_CORES >= 1


def test_module_names_and_annotations():
    import typing

    from velquor.velquor import _component_root

    for name in ("Any", "Callable", "ClassVar"):
        assert getattr(_component_root, name) is getattr(typing, name)
    assert _component_root._validate_arguments is pydantic.validate_call
    assert ComponentRoot.__annotations__ == {"validate_arguments": typing.ClassVar[_component_root.DecoratorType]}
    assert _cores.Final is typing.Final and _cores.PositiveInt is pydantic.PositiveInt
    assert _cores.__annotations__ == dict.fromkeys(
        ("NUMBER_LOGICAL_CORES", "NUMBER_PHYSICAL_CORES"), typing.Final[pydantic.PositiveInt])
