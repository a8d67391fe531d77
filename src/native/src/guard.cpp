#include "velquor/guard.hpp"

// `try_translate_exceptions` is pybind11's internal: see the header before moving the pin.
static_assert(PYBIND11_VERSION_MAJOR == 3 && PYBIND11_VERSION_MINOR == 1 && PYBIND11_VERSION_PATCH == 0,
              "guard.cpp relies on the internals of pybind11 3.1.0");

namespace velquor {

void translate_current_exception() {
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (ThreadExit&) {
        // A thread that is being ended must finish unwinding; it is not an error to report.
        throw;
    } catch (...) {
        // pybind11's own translation (its builtin exceptions, bad_alloc, the standard exceptions,
        // anything else as RuntimeError): the same error its bound functions give for the throw.
        py::detail::try_translate_exceptions();
    }
}

}  // namespace velquor
