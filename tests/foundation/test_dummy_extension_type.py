"""DummyExtensionType: a base type that gives its instances a dictionary of their own."""

import gc

import pytest

from velquor.velquor._dummy_extension_type import DummyExtensionType


def test_attributes_go_to_a_dictionary_that_cannot_be_replaced():
    instance = DummyExtensionType()
    instance.note = "kept"
    assert instance.__dict__ == {"note": "kept"}
    with pytest.raises(AttributeError):
        instance.__dict__ = {}
    with pytest.raises(TypeError, match=r"DummyExtensionType\(\) takes no arguments"):
        DummyExtensionType(1)


class Derived(DummyExtensionType):
    """A Python subclass keeps the base's dictionary."""


@pytest.mark.parametrize("cls", [DummyExtensionType, Derived])
def test_a_cycle_through_the_instance_dictionary_is_collected(cls):
    finalised = []

    class Marker:
        def __del__(self):
            finalised.append(True)

    kept = cls()
    kept.note = "kept"
    instance = cls()
    instance.itself = instance
    instance.marker = Marker()
    del instance
    gc.collect()
    assert finalised == [True]
    assert kept.__dict__ == {"note": "kept"} and gc.get_referents(kept)[0] is kept.__dict__
