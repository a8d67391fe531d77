"""The pybind11 internals that the helper layer relies on still do their job (pybind11 is pinned for them).

pybind_class.cpp hooks `operator_new` of pybind11's type records so that an instance whose
constructor never ran refuses every use, and guard.cpp hands C++ exceptions to pybind11's own
translation. Both are internals of the pinned version: this test names them when an upgrade breaks one.
"""

import importlib.util
import subprocess
import sysconfig
from pathlib import Path

import pybind11
import pytest

from tests.support.modules import REPOSITORY

PINNED = "3.1.0"


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    native = REPOSITORY / "src" / "native"
    folder = tmp_path_factory.mktemp("pybind11_pin")
    # One translation unit: the probe and the helper-layer pieces it needs, compiled quickly.
    sources = [Path(__file__).parent / "native" / "pybind11_pin_probe.cpp",
               *(native / "src" / f"{name}.cpp" for name in ("guard", "pybind_class", "raising", "argcheck"))]
    unity = folder / "pybind11_pin_probe.cpp"
    unity.write_text("".join(f'#include "{source}"\n' for source in sources))
    output = folder / ("pybind11_pin_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    command = ["c++", "-std=c++20", "-O0", "-shared", "-fPIC", "-fvisibility=hidden", f"-I{native / 'include'}",
               f"-I{pybind11.get_include()}", f"-I{sysconfig.get_paths()['include']}", str(unity), "-o", str(output)]
    built = subprocess.run(command, capture_output=True, text=True)
    assert built.returncode == 0, f"the helper layer does not build against pybind11 {pybind11.__version__}:\n{built.stderr}"
    spec = importlib.util.spec_from_file_location("pybind11_pin_probe", output)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_the_pinned_internals_still_behave(probe):
    upgraded = f"pybind11 {pybind11.__version__} (the helper layer is written for {PINNED})"

    Box = probe.Box
    assert Box().value() == 7
    try:
        Box.__new__(Box).value()
    except TypeError as error:
        assert "Box object is not initialised: its constructor has not run" in str(error), (
            f"{upgraded}: an unconstructed instance fails otherwise; see pybind_class.hpp")
    else:
        pytest.fail(f"{upgraded}: the operator_new hook of pybind_class.cpp no longer guards an unconstructed instance")

    for kind, error in [("value_error", ValueError), ("bad_alloc", MemoryError), ("out_of_range", IndexError),
                        ("anything else", RuntimeError)]:
        with pytest.raises(Exception) as raised:
            probe.through_guard(kind)
        assert type(raised.value) is error, (
            f"{upgraded}: a C++ {kind} leaves a guarded C function as {type(raised.value).__name__}, not "
            f"{error.__name__}; see guard.hpp")
