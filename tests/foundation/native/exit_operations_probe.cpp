// Operations that C++ code applies to Python objects, each written as pybind11 code plainly writes it,
// for test_exit_operations.py: the test hands each function an operand whose dunder waits without the
// GIL, and Python ends the thread inside it at exit. Built on the helper layer's first header, as every
// unit of the package is, so that each operation reaches the C API's parking forms.
//
// Each function holds an object of its own across its operation: a frame that the thread's end unwound
// instead of parking would release it on the way out, and the unwinding witness would see that clean-up.
#include "velquor/common.hpp"

namespace {

py::object multiply(py::object left, py::object right) {
    py::object held = left;
    return held * right;
}

py::object negate(py::object operand) {
    py::object held = operand;
    return -held;
}

bool less(py::object left, py::object right) {
    py::object held = left;
    return held < right;
}

bool contains(py::object container, py::object item) {
    py::object held = container;
    return held.contains(item);
}

py::ssize_t length(py::object sized) {
    py::object held = sized;
    return static_cast<py::ssize_t>(py::len(held));
}

py::list walk(py::object items) {
    py::object held = items;
    py::list seen;
    for (auto item : held) seen.append(item);
    return seen;
}

py::str text(py::object operand) {
    py::object held = operand;
    return py::str(held);
}

py::str representation(py::object operand) {
    py::object held = operand;
    return py::repr(held);
}

bool truth(py::object operand) {
    py::object held = operand;
    return static_cast<bool>(py::bool_(held));
}

// pybind11's bool caster asks the type's truth slot itself (as `.cast<bool>()`, `obj.contains` and a
// bound bool parameter given another object do), not PyObject_IsTrue.
bool cast_to_bool(py::object operand) {
    py::object held = operand;
    return held.cast<bool>();
}

bool is_instance(py::object instance, py::object cls) {
    py::object held = instance;
    return py::isinstance(held, cls);
}

bool has_waiting(py::object operand) {
    py::object held = operand;
    return py::hasattr(held, "waiting");
}

double to_float(py::object operand) {
    py::object held = operand;
    return static_cast<double>(py::float_(held));
}

py::ssize_t hash(py::object operand) {
    py::object held = operand;
    return py::hash(held);
}

}  // namespace

PYBIND11_MODULE(exit_operations_probe, m) {
    m.def("multiply", &multiply);
    m.def("negate", &negate);
    m.def("less", &less);
    m.def("contains", &contains);
    m.def("length", &length);
    m.def("walk", &walk);
    m.def("text", &text);
    m.def("representation", &representation);
    m.def("truth", &truth);
    m.def("cast_to_bool", &cast_to_bool);
    m.def("is_instance", &is_instance);
    m.def("has_waiting", &has_waiting);
    m.def("to_float", &to_float);
    m.def("hash", &hash);
}
