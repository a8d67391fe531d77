"""No instance is usable before its constructor ran, and internal types cannot be made from Python."""

import pytest

from velquor.velquor.back_end._store_bridge.conn_wrapper.ca_bundle.pem_assembler import PemAssembler, _CaCerts
from velquor.velquor.back_end._store_bridge.conn_wrapper.link_holder import LinkHolder
from velquor.velquor.back_end._utils.guarded_cwd import GuardedCwd

NOT_INITIALISED = "object is not initialised: its constructor has not run"

# One use per class that reads the C++ object behind the instance.
USES = [
    (GuardedCwd, lambda g: g.__enter__()),
    (GuardedCwd, lambda g: g.target_directory_name),
    (PemAssembler, lambda a: a.build()),
    (PemAssembler, lambda a: a.__exit__(None, None, None)),
    (LinkHolder, lambda h: h.connection),
    (LinkHolder, lambda h: h._connect(use_cached_extended_ca_bundle_file=True)),
]


@pytest.mark.parametrize("cls, use", USES)
def test_a_bare_new_instance_refuses_every_use(cls, use):
    with pytest.raises(TypeError, match=f"{cls.__name__} {NOT_INITIALISED}$"):
        use(cls.__new__(cls))


@pytest.mark.parametrize("cls, use", USES)
def test_a_subclass_cannot_use_the_instance_before_the_base_constructor(cls, use):
    seen = []

    class Early(cls):
        def __init__(self, *args, **kwargs):
            with pytest.raises(TypeError, match=NOT_INITIALISED):
                use(self)
            seen.append(True)

    with pytest.raises(TypeError, match=r"__init__\(\) must be called"):
        Early()
    assert seen == [True]


@pytest.mark.parametrize(
    "make",
    [lambda: _CaCerts(), lambda: _CaCerts.__new__(_CaCerts), lambda: object.__new__(_CaCerts),
     lambda: type("Derived", (_CaCerts,), {})],
    ids=["call", "__new__", "object.__new__", "subclass"],
)
def test_internal_types_cannot_be_made_from_python(make):
    with pytest.raises(TypeError):
        make()


@pytest.mark.parametrize(
    "call",
    [lambda: PemAssembler.build(object()), lambda: PemAssembler.__enter__(3), lambda: LinkHolder.connect("x"),
     lambda: LinkHolder.extended_ca_bundle_file_path.fget(None)],
)
def test_a_foreign_self_is_a_type_error(call):
    with pytest.raises(TypeError, match=r"^Argument 'self' has incorrect type \(expected [\w.]+\.(PemAssembler|LinkHolder), got \w+\)$"):
        call()
