// The one way modules raise: package errors without a chained cause, and errors built while a
// caught exception is the one being handled (so that `logger.exception` records its traceback).
#pragma once
#include <utility>

#include "velquor/common.hpp"

namespace velquor {

// `raise exc from None`: `exc` is an exception class (called without arguments) or instance.
[[noreturn]] void raise_from_none(py::handle exc);

// `raise exc`: keeps whatever context Python gives it.
[[noreturn]] void raise(py::handle exc);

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

// Calls `build()` while `caught` is being handled and returns what it built.
template <typename Build>
py::object while_handling(const py::error_already_set& caught, Build&& build) {
    HandlingScope scope(caught);
    return std::forward<Build>(build)();
}

// An exception class of another module, looked up at the moment of raising.
py::object exception_class(const char* module, const char* name);

}  // namespace velquor
