// Shared by every module: the pybind11 namespace alias and the leaked-global helper.
#pragma once
#include <pybind11/pybind11.h>

#include <exception>
#include <type_traits>

namespace velquor {
namespace py = pybind11;

// Python objects a module keeps for the life of the process. They are never released:
// running their destructors after the interpreter has finalised would crash at exit.
inline py::handle keep(py::object obj) { return obj.release(); }

// Runs the body of a C slot, method or entry point: an exception leaves it as the pending Python
// error, and the function returns `failure` (nullptr for objects, -1 for status codes).
template <typename F, typename R = std::invoke_result_t<F>>
R guarded(F&& body, R failure = R{}) {
    try {
        return body();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return failure;
}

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
