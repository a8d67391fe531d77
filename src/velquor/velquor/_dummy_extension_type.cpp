// DummyExtensionType: a base type whose only contribution is an instance dictionary.
#include "velquor/abi/dummy_extension_type.hpp"
#include "velquor/exttype.hpp"

namespace {
using velquor::DummyExtensionObject;

// No object fields of its own: the field list makes and looks after the instance dictionary.
using DummyFields = velquor::ObjectFields<DummyExtensionObject>;

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("Base type of extension types that accept attributes of their own.")},
    {0, nullptr},
};

PyType_Spec type_definition = {
    "velquor.velquor._dummy_extension_type.DummyExtensionType",
    sizeof(DummyExtensionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    slots,
};

void define_dummy_extension_type(py::module_ m) { velquor::add_type<DummyFields>(m, type_definition); }
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Base type of extension types that keep an instance dictionary.";
    define_dummy_extension_type(m);
}
