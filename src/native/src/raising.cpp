#include "velquor/raising.hpp"

#include <cstdarg>

namespace velquor {

namespace {
py::object instantiate(py::handle exc) {
    if (PyExceptionClass_Check(exc.ptr())) return exc();
    return py::reinterpret_borrow<py::object>(exc);
}
}  // namespace

void raise_from_none(py::handle exc) {
    py::object instance = instantiate(exc);
    // Clearing the cause also sets __suppress_context__, exactly like `from None`.
    PyException_SetCause(instance.ptr(), nullptr);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    throw py::error_already_set();
}

void raise(py::handle exc) {
    py::object instance = instantiate(exc);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    throw py::error_already_set();
}

void raise_error(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw py::error_already_set();
}

void raise_error(PyObject* type, py::handle message) {
    PyErr_SetObject(type, message.ptr());
    throw py::error_already_set();
}

void raise_formatted(PyObject* type, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PyErr_FormatV(type, format, arguments);
    va_end(arguments);
    throw py::error_already_set();
}

void raise_assertion() {
    PyErr_SetNone(PyExc_AssertionError);
    throw py::error_already_set();
}

HandlingScope::HandlingScope(const py::error_already_set& caught) : previous_(PyErr_GetHandledException()) {
    PyErr_SetHandledException(caught.value().ptr());
}

HandlingScope::~HandlingScope() {
    if (interpreter_finalizing()) return;
    PyErr_SetHandledException(previous_);
    Py_XDECREF(previous_);
}

}  // namespace velquor
