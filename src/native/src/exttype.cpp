#include "velquor/exttype.hpp"

#include <cstring>

#include "velquor/pyclass.hpp"

namespace velquor {

py::object add_type(py::module_ m, PyType_Spec& spec, py::handle bases) {
    PyObject* type = PyType_FromModuleAndSpec(m.ptr(), &spec, bases ? bases.ptr() : nullptr);
    if (type == nullptr) throw py::error_already_set();
    auto result = py::reinterpret_steal<py::object>(type);
    const char* dot = std::strrchr(spec.name, '.');
    m.add_object(dot ? dot + 1 : spec.name, result);
    return result;
}

PyObject* refuse_reduce_method(PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, kNotPicklable);
    return nullptr;
}

}  // namespace velquor
