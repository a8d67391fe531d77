// A module that leans on the two pybind11 internals the helper layer relies on: a class declared
// through pybind_class.hpp (its `operator_new` hook) and a guarded C function (the exception
// translation behind guard.hpp). Built against those pieces of the helper layer alone.
#include <new>
#include <stdexcept>
#include <string_view>

#include "velquor/guard.hpp"
#include "velquor/pybind_class.hpp"

namespace py = pybind11;

namespace {
struct Box {
    int value = 7;
};

int value(velquor::Self<Box> self) { return self.get().value; }

PyObject* through_guard(PyObject*, PyObject* kind_text) {
    return velquor::guarded([&]() -> PyObject* {
        const std::string_view kind = PyUnicode_AsUTF8(kind_text);
        if (kind == "value_error") throw py::value_error("thrown");
        if (kind == "bad_alloc") throw std::bad_alloc();
        if (kind == "out_of_range") throw std::out_of_range("thrown");
        throw 42;
    });
}

PyMethodDef probe_methods[] = {
    {"through_guard", through_guard, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
}  // namespace

PYBIND11_MODULE(pybind11_pin_probe, m) {
    velquor::define_class<Box>(m, "Box", "Holds 7 once constructed.").def(py::init<>()).def("value", &value);
    m.add_object("through_guard", velquor::owned(PyCFunction_New(&probe_methods[0], nullptr)));
}
