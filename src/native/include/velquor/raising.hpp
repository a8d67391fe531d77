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

// Makes `caught` the exception being handled (sys.exception()) for the lifetime of the scope.
class HandlingScope {
public:
    explicit HandlingScope(const py::error_already_set& caught);
    ~HandlingScope();
    HandlingScope(const HandlingScope&) = delete;
    HandlingScope& operator=(const HandlingScope&) = delete;

private:
    PyObject* previous_;
};

}  // namespace velquor
