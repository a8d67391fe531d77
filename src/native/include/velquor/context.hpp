// `with` blocks from C++: enter a context manager, run a body, and leave it the way Python does.
#pragma once
#include <utility>

#include "velquor/guard.hpp"
#include "velquor/raising.hpp"

namespace velquor {

// `with manager as entered: body(entered)`. An error of the body is handed to `__exit__` while it
// is being handled, and goes on unless `__exit__` returns a true value.
template <typename Body>
void with_context(py::handle manager, Body&& body) {
    py::object type = py::type::of(manager);
    py::object exit = type.attr("__exit__");
    py::object entered = type.attr("__enter__")(manager);
    try {
        run_as_python([&] { std::forward<Body>(body)(entered); });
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
