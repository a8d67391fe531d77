// `with` blocks from C++: enter a context manager, run a body, and leave it the way Python does.
#pragma once
#include <utility>

#include "velquor/errors.hpp"

namespace velquor {

// Runs `body(entered)`; a C++ exception leaves as the Python error pybind11 would make of it.
template <typename Body>
void run_as_python(Body&& body, const py::object& entered) {
    try {
        std::forward<Body>(body)(entered);
    } catch (py::error_already_set&) {
        throw;
    } catch (py::builtin_exception& e) {
        e.set_error();
        throw py::error_already_set();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        throw py::error_already_set();
    }
}

// `with manager as entered: body(entered)`. An error of the body is handed to `__exit__` while it
// is being handled, and goes on unless `__exit__` returns a true value.
template <typename Body>
void with_context(py::handle manager, Body&& body) {
    py::object type = py::type::of(manager);
    py::object exit = type.attr("__exit__");
    py::object entered = type.attr("__enter__")(manager);
    try {
        run_as_python(std::forward<Body>(body), entered);
    } catch (py::error_already_set& e) {
        py::object swallowed;
        {
            HandlingScope scope(e);
            // An error raised from C code may have no traceback yet.
            py::object trace = e.trace() ? py::object(e.trace()) : py::none();
            swallowed = exit(manager, e.type(), e.value(), trace);
        }
        if (truth(swallowed)) return;
        throw;
    }
    exit(manager, py::none(), py::none(), py::none());
}

}  // namespace velquor
