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


def test_a_cycle_through_the_instance_dictionary_is_collected():
    finalised = []

    class Marker:
        def __del__(self):
            finalised.append(True)

    instance = DummyExtensionType()
    instance.itself = instance
    instance.marker = Marker()
    del instance
    gc.collect()
    assert finalised == [True]
