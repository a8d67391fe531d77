// `with` and `try ... finally` blocks from C++: a context manager entered, a body run and the manager
// left, or a clean-up run after a body, the way Python does.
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
    py::object exit = type.attr("__exit__"_name);
    py::object entered = type.attr("__enter__"_name)(manager);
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

// `try: body() finally: cleanup()`. When the body raised, the clean-up runs while that error is being
// handled, so an error of the clean-up replaces it with the body's error as its context.
template <typename Body, typename Cleanup>
void run_finally(Body&& body, Cleanup&& cleanup) {
    try {
        run_as_python(std::forward<Body>(body));
    } catch (py::error_already_set& e) {
        {
            HandlingScope scope(e);
            run_as_python(cleanup);
        }
        throw;
    }
    cleanup();
}

}  // namespace velquor
