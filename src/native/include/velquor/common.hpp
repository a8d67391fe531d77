// Shared by every module: the pybind11 namespace alias and the leaked-global helper.
#pragma once
#include <pybind11/pybind11.h>

namespace velquor {
namespace py = pybind11;

// Python objects a module keeps for the life of the process. They are never released:
// running their destructors after the interpreter has finalised would crash at exit.
inline py::handle keep(py::object obj) { return obj.release(); }

// Takes the new reference a C API call returned; nullptr means that the call set an error.
inline py::object owned(PyObject* result) {
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace velquor

namespace velquor {
// `bool(value)`, as `if value:` tests it; an error of the test propagates.
bool truth(py::handle value);

// False when the interpreter runs with -O: `assert`-like checks of the package are skipped then.
bool assertions_enabled();
// AssertionError without a message, as a failed `assert` gives.
[[noreturn]] void raise_assertion();
}  // namespace velquor
