// `with`, `try ... except` and `try ... finally` blocks from C++: a context manager entered, a body
// run and the manager left, an error caught, or a clean-up run after a body, the way Python does. A
// failure of the body is kept as its exception (see caught_error), and the catch block has ended
// before anything else is called.
#pragma once
#include <utility>

#include "velquor/guard.hpp"
#include "velquor/raising.hpp"

namespace velquor {

// `try: body() except caught as error: ...`: the error of the body if it is one of `caught` (an
// exception class, or a tuple of them, as `except` names them), as its exception; a null object
// when the body succeeded. Any other error goes on.
template <typename Body>
py::object error_of(Body&& body, py::handle caught = PyExc_Exception) {
    try {
        run_as_python(std::forward<Body>(body));
        return py::object();
    } catch (py::error_already_set& e) {
        if (!e.matches(caught)) throw;
        return caught_error(e);
    }
}

// `with manager as entered: body(entered)`. An error of the body is handed to `__exit__` while it
// is being handled, and goes on unless `__exit__` returns a true value.
template <typename Body>
void with_context(py::handle manager, Body&& body) {
    py::object type = py::type::of(manager);
    py::object exit = type.attr("__exit__"_name);
    py::object entered = type.attr("__enter__"_name)(manager);
    py::object failure = error_of([&] { std::forward<Body>(body)(entered); }, PyExc_BaseException);
    if (!failure) {
        exit(manager, py::none(), py::none(), py::none());
        return;
    }
    py::object swallowed;
    {
        HandlingScope scope(failure);
        swallowed = exit(manager, py::type::handle_of(failure), failure, traceback_of(failure));
    }
    if (!truth(swallowed)) raise_again(failure);
}

// `try: body() except BaseException: cleanup(); raise`. The clean-up runs while the body's error is
// being handled, so an error of the clean-up replaces it with the body's error as its context.
template <typename Body, typename Cleanup>
void run_on_failure(Body&& body, Cleanup&& cleanup) {
    py::object failure = error_of(std::forward<Body>(body), PyExc_BaseException);
    if (!failure) return;
    {
        HandlingScope scope(failure);
        run_as_python(std::forward<Cleanup>(cleanup));
    }
    raise_again(failure);
}

// `try: body() finally: cleanup()`, the clean-up run as run_on_failure runs it when the body fails.
template <typename Body, typename Cleanup>
void run_finally(Body&& body, Cleanup&& cleanup) {
    run_on_failure(std::forward<Body>(body), cleanup);
    cleanup();
}

}  // namespace velquor
