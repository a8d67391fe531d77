// The one way modules raise: package errors without a chained cause, builtin errors with a fixed
// or formatted message, and errors built while a caught exception is the one being handled (so
// that `logger.exception` records its traceback). Exact-type messages live in argcheck.hpp.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

// `raise exc from None`: `exc` is an exception class (called without arguments) or instance.
[[noreturn]] void raise_from_none(py::handle exc);

// `raise exc`: keeps whatever context Python gives it.
[[noreturn]] void raise(py::handle exc);

// `raise type(message)` for a builtin exception type such as PyExc_ValueError.
[[noreturn]] void raise_error(PyObject* type, const char* message);
[[noreturn]] void raise_error(PyObject* type, py::handle message);

// `raise type(message)` with a PyUnicode_FromFormat message ("%.200s", "%U", "%zd", ...).
[[noreturn]] void raise_formatted(PyObject* type, const char* format, ...);

// AssertionError without a message, as a failed `assert` gives.
[[noreturn]] void raise_assertion();

// The exception of a caught error, its traceback attached as an `except` clause attaches it: what a
// catch block keeps of a failure that it hands on or raises again after calls into Python. A kept
// py::error_already_set would ask for the GIL when released, also on a thread that Python ends at
// exit; the exception is a plain object.
py::object caught_error(const py::error_already_set& caught);

// The traceback of an exception, or None.
py::object traceback_of(py::handle error);

// `raise error` for a kept exception: raised again unchanged, with its traceback and context.
[[noreturn]] void raise_again(py::handle error);

// Reports a kept exception to sys.unraisablehook, as an error of `__del__` is reported, for the
// failure of a clean-up that cannot raise it (another error goes on, or a destructor runs it).
void report_unraisable(py::handle error, const char* where);

// Makes `error` (an exception) the one being handled (sys.exception()) for the lifetime of the scope.
class HandlingScope {
public:
    explicit HandlingScope(py::handle error);
    ~HandlingScope();
    HandlingScope(const HandlingScope&) = delete;
    HandlingScope& operator=(const HandlingScope&) = delete;

private:
    PyObject* previous_;
};

}  // namespace velquor
