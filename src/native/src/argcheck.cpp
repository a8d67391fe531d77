/*
 * Type checks that accept exactly one type (or, in require_instance, any instance) and otherwise
 * raise TypeError in one of two wordings: "Argument 'name' has incorrect type (expected X, got Y)"
 * for a named argument, and "Expected X, got Y" for an unnamed value. Each check gives back the
 * value it was handed, so a caller can check and use it in one expression.
 */
#include "velquor/argcheck.hpp"

#include "velquor/raising.hpp"

namespace velquor {

void raise_argument_type(const char* name, const char* expected, py::handle given) {
    raise_formatted(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
                    expected, Py_TYPE(given.ptr())->tp_name);
}

void raise_expected(const char* expected, py::handle given) {
    raise_formatted(PyExc_TypeError, "Expected %s, got %.200s", expected, Py_TYPE(given.ptr())->tp_name);
}

py::str exact_str(py::handle obj, const char* name) {
    // A str subclass is refused too, since the test is on the exact type.
    if (!PyUnicode_CheckExact(obj.ptr())) raise_argument_type(name, "str", obj);
    return py::reinterpret_borrow<py::str>(obj);
}

void exact_strs(std::initializer_list<std::pair<py::handle, const char*>> arguments) {
    for (const auto& [value, name] : arguments) exact_str(value, name);
}

py::object exact_str_or_none(py::handle obj, const char* name) {
    if (!obj.is_none() && !PyUnicode_CheckExact(obj.ptr())) raise_argument_type(name, "str", obj);
    return py::reinterpret_borrow<py::object>(obj);
}

void require_exact(py::handle obj, PyTypeObject* type, const char* name) {
    if (Py_TYPE(obj.ptr()) != type) raise_argument_type(name, type->tp_name, obj);
}

void require_exact_or_none(py::handle obj, PyTypeObject* type, const char* name) {
    if (!obj.is_none()) require_exact(obj, type, name);
}

void require_instance(py::handle obj, py::handle type, const char* name) {
    // The test can run a class's __instancecheck__ and fail; -1 carries that error on, and it is
    // not turned into a TypeError.
    const int ok = PyObject_IsInstance(obj.ptr(), type.ptr());
    if (ok < 0) throw py::error_already_set();
    if (!ok) raise_argument_type(name, reinterpret_cast<PyTypeObject*>(type.ptr())->tp_name, obj);
}

py::object expect_exact(py::object value, PyTypeObject* type) {
    if (Py_TYPE(value.ptr()) != type) raise_expected(type->tp_name, value);
    return value;
}

py::object expect_exact_or_none(py::object value, PyTypeObject* type) {
    if (!value.is_none() && Py_TYPE(value.ptr()) != type) raise_expected(type->tp_name, value);
    return value;
}

py::bytes expect_exact_bytes(py::object value) {
    if (!PyBytes_CheckExact(value.ptr())) raise_expected("bytes", value);
    // The caller's reference is handed over rather than copied, so `value` is null afterwards.
    return py::reinterpret_steal<py::bytes>(value.release());
}

}  // namespace velquor
