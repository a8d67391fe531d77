/*
 * Registers a C method table on a module, and makes one builtin function bound to a given self
 * object; C API failures are thrown as Python errors.
 */
#include "velquor/cfunctions.hpp"

namespace velquor {

void add_functions(py::module_ m, PyMethodDef* table) {
    if (PyModule_AddFunctions(m.ptr(), table) < 0) throw py::error_already_set();
}

py::object bound_function(PyMethodDef& def, py::handle self, py::module_ m) {
    py::object module_name = m.attr("__name__"_name);
    return owned(PyCFunction_NewEx(&def, self.ptr(), module_name.ptr()));
}

}  // namespace velquor
