/*
 * Raising helpers that set CPython's pending error and then throw pybind11's error_already_set, so
 * the C++ caller unwinds while Python sees the error. A kept exception object can be raised again
 * with its traceback, or reported as unraisable. It can also be made the handled exception for a
 * scope that restores the previous one.
 */
#include "velquor/raising.hpp"

#include <cstdarg>

namespace velquor {

namespace {
py::object instantiate(py::handle exc) {
    // A class is called with no arguments to make an instance; anything else is taken as the
    // instance already.
    if (PyExceptionClass_Check(exc.ptr())) return exc();
    return py::reinterpret_borrow<py::object>(exc);
}
}  // namespace

void raise_from_none(py::handle exc) {
    py::object instance = instantiate(exc);
    // Clearing the cause also sets __suppress_context__, exactly like `from None`.
    PyException_SetCause(instance.ptr(), nullptr);
    // Set with the instance's own type, so the instance is raised as it is rather than re-created.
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

py::object caught_error(const py::error_already_set& caught) {
    // Attaches the caught traceback to the exception, so the returned object carries it alone.
    if (caught.trace()) PyException_SetTraceback(caught.value().ptr(), caught.trace().ptr());
    return caught.value();
}

py::object traceback_of(py::handle error) {
    PyObject* trace = PyException_GetTraceback(error.ptr());
    return trace != nullptr ? py::reinterpret_steal<py::object>(trace) : py::none();
}

namespace {
// Makes a kept exception the pending error again, unchanged.
void restore(py::handle error) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(error.ptr()));
    Py_INCREF(type);
    // PyErr_Restore steals all three references, hence the increments; GetTraceback already
    // returns a new reference or null.
    PyErr_Restore(type, error.inc_ref().ptr(), PyException_GetTraceback(error.ptr()));
}
}  // namespace

void raise_again(py::handle error) {
    restore(error);
    throw py::error_already_set();
}

void report_unraisable(py::handle error, const char* where) {
    py::str context(where);
    restore(error);
    // PyErr_WriteUnraisable consumes the pending error, so nothing stays raised after the report.
    PyErr_WriteUnraisable(context.ptr());
}

HandlingScope::HandlingScope(py::handle error) : previous_(PyErr_GetHandledException()) {
    PyErr_SetHandledException(error.ptr());
}

HandlingScope::~HandlingScope() {
    // During interpreter shutdown the saved exception is neither restored nor released.
    if (interpreter_finalizing()) return;
    PyErr_SetHandledException(previous_);
    Py_XDECREF(previous_);
}

}  // namespace velquor
