"""The package is made of compiled extension modules that bind each other at load time."""

import importlib
import importlib.machinery
import importlib.util
import re
import subprocess
import sysconfig
from pathlib import Path

import pybind11
import pytest

from tests.support.modules import REPOSITORY, extension_module_names


@pytest.mark.parametrize("name", extension_module_names())
def test_each_module_is_a_compiled_extension(name):
    module = importlib.import_module(name)
    assert isinstance(module.__loader__, importlib.machinery.ExtensionFileLoader)
    assert Path(module.__file__).read_bytes()[:4] == b"\x7fELF"


def test_every_source_is_built_as_the_module_of_its_path():
    """A source missing from the build's list would leave its module out of the package unnoticed."""
    sources = {".".join(path.relative_to(REPOSITORY / "src").with_suffix("").parts)
               for path in (REPOSITORY / "src" / "velquor").rglob("*.cpp")}
    listed = extension_module_names()
    assert len(listed) == len(set(listed)) and set(listed) == sources


def start_probe_build(folder, name, *defines):
    """Compiles the binding probe against the package's helper layer, as another module would be."""
    native = REPOSITORY / "src" / "native"
    # One translation unit (probe and helper layer together) keeps the compile short.
    unity = folder / f"{name}.cpp"
    sources = [Path(__file__).parent / "native" / "binding_probe.cpp", *sorted((native / "src").glob("*.cpp"))]
    unity.write_text("".join(f'#include "{source}"\n' for source in sources))
    output = folder / (name + sysconfig.get_config_var("EXT_SUFFIX"))
    command = [
        "c++", "-std=c++20", "-O0", "-shared", "-fPIC", "-fvisibility=hidden",
        f"-DPROBE_NAME={name}", *(f"-D{d}" for d in defines),
        f"-I{native / 'include'}", f"-I{pybind11.get_include()}", f"-I{sysconfig.get_paths()['include']}",
        str(unity), "-o", str(output),
    ]
    return output, subprocess.Popen(command, stderr=subprocess.PIPE)


def load(path, name):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def probes(tmp_path_factory):
    folder = tmp_path_factory.mktemp("probes")
    builds = {
        "good": start_probe_build(folder, "probe_good"),
        "layout": start_probe_build(folder, "probe_layout", "PROBE_WRONG_LAYOUT"),
        "entry": start_probe_build(folder, "probe_entry", "PROBE_MISSING_ENTRY"),
    }
    for output, process in builds.values():
        _, errors = process.communicate()
        assert process.returncode == 0, errors.decode()
    return {kind: output for kind, (output, _) in builds.items()}


@pytest.fixture(scope="module")
def probe(probes):
    return load(probes["good"], "probe_good")


def test_entry_point_is_callable_from_another_module(probe):
    from velquor.velquor.back_end.forecast_book.request_reader._utils.frozen_seq import FrozenSeq

    made = probe.construct(["GS", "IBM"])
    assert type(made) is FrozenSeq and made == FrozenSeq(["GS", "IBM"])
    assert probe.construct(None) is None
    with pytest.raises(TypeError, match=r"Argument 'items' has incorrect type \(expected list, got tuple\)"):
        probe.construct(("GS",))


@pytest.mark.parametrize(
    "probe, message",
    [
        ("layout", r"frozen_seq\.FrozenSeq has another layout: expected \d+ bytes per instance, got \d+"),
        ("entry", r"frozen_seq does not export the C function construct_frozen_sequence"),
    ],
)
def test_binding_mismatch_fails_the_import(probes, probe, message):
    with pytest.raises(ImportError) as failure:
        load(probes[probe], f"probe_{probe}")
    # The import system reports the failed initialisation, caused by the binding's own ImportError.
    assert isinstance(failure.value.__cause__, ImportError)
    assert re.search(message, str(failure.value.__cause__))


class RecordingManager:
    """A context manager that records the exception type its `__exit__` is handed."""

    def __init__(self):
        self.seen = []

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        self.seen.append(kind)
        return False


@pytest.mark.parametrize(
    "kind, error",
    [
        ("value_error", ValueError),
        ("type_error", TypeError),
        ("index_error", IndexError),
        ("key_error", KeyError),
        ("stop_iteration", StopIteration),
        ("bad_alloc", MemoryError),
        ("out_of_range", IndexError),
        ("runtime_error", RuntimeError),
        ("python", ZeroDivisionError),
        ("not_an_exception_class", RuntimeError),
    ],
)
def test_a_cpp_exception_becomes_one_python_error_wherever_it_is_thrown(probe, kind, error):
    manager = RecordingManager()
    calls = [probe.through_guard, probe.through_pybind, lambda k: probe.through_with_body(manager, k)]
    for call in calls:
        with pytest.raises(error) as raised:
            call(kind)
        assert type(raised.value) is error
    assert manager.seen == [error]
