/*
 * Makes a class refuse pickling and copying by replacing its `__reduce__` and `__reduce_ex__` with
 * methods that raise TypeError.
 */
#include "velquor/pickling.hpp"

#include "velquor/raising.hpp"

namespace velquor {

namespace {
[[noreturn]] void refuse() { raise_error(PyExc_TypeError, kNotPicklable); }
}  // namespace

void refuse_pickling(py::handle cls) {
    py::object type = py::reinterpret_borrow<py::object>(cls);
    // Both hooks are overridden, so neither protocol entry point is left to an inherited
    // implementation.
    type.attr("__reduce__"_name) = py::cpp_function([](py::handle) { refuse(); }, py::name("__reduce__"),
                                               py::is_method(type), "Refuses pickling and copying.");
    type.attr("__reduce_ex__"_name) = py::cpp_function([](py::handle, py::handle) { refuse(); }, py::name("__reduce_ex__"),
                                                  py::is_method(type), "Refuses pickling and copying.");
}

}  // namespace velquor
