#include "velquor/pybind_class.hpp"

#include "velquor/argcheck.hpp"
#include "velquor/raising.hpp"

// The `operator_new` hook is pybind11's internal: see the header before moving the pin.
static_assert(PYBIND11_VERSION_MAJOR == 3 && PYBIND11_VERSION_MINOR == 1 && PYBIND11_VERSION_PATCH == 0,
              "pybind_class.cpp relies on the internals of pybind11 3.1.0");

namespace velquor::detail {

namespace {
py::detail::type_info* registered(const std::type_info& cls) {
    py::detail::type_info* info = py::detail::get_type_info(cls);
    if (info == nullptr) throw std::logic_error("a pybind11 class is used before it is registered");
    return info;
}
}  // namespace

void raise_unconstructed(const std::type_info& cls) {
    raise_formatted(PyExc_TypeError, "%.200s object is not initialised: its constructor has not run",
                    registered(cls)->type->tp_name);
}

void refuse_unconstructed_use(const std::type_info& cls, void* (*allocate)(size_t)) {
    // pybind11 calls this hook only for the lazy allocation of an instance whose value is missing,
    // that is one no constructor has filled; constructors allocate with `new` of their own.
    registered(cls)->operator_new = allocate;
}

void forbid_instantiation(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // Without a tp_new the type's call refuses at once. A `__new__` wrapper of the type's own
    // would call the missing slot, so it goes too; the base's `__new__` refuses a subtype whose
    // slot differs from its own.
    type->tp_new = nullptr;
    if (PyDict_GetItemString(type->tp_dict, "__new__") != nullptr &&
        PyDict_DelItemString(type->tp_dict, "__new__") < 0)
        throw py::error_already_set();
    PyType_Modified(type);
}

void require_self_of(py::handle self, py::handle expected) {
    // The real type, not `__class__`, which any object can claim.
    auto* type = reinterpret_cast<PyTypeObject*>(expected.ptr());
    if (!PyObject_TypeCheck(self.ptr(), type)) raise_argument_type("self", type->tp_name, self);
}

}  // namespace velquor::detail
