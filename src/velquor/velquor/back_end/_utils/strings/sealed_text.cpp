// SealedText: holds one secret text and hands it only to callers that present the internal access
// key. It has no rendering, comparison or hashing of its own, so the text shows nowhere.
//
// A C type rather than a pybind11 class: pybind11 answers a wrong call with the values it was
// given ("Invoked with: ..."), which here would be the secret.
#include "velquor/access_key.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/arguments.hpp"
#include "velquor/exttype.hpp"
#include "velquor/pickling.hpp"

namespace {
using velquor::guarded;

struct SealedTextObject {
    PyObject_HEAD
    PyObject* value;  // exactly a str, set once
};

SealedTextObject* sealed(PyObject* self) { return reinterpret_cast<SealedTextObject*>(self); }

PyObject* new_(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        auto [value] = velquor::parse_arguments(args, kwargs, "O:SealedText", {"value"});
        velquor::exact_str(value, "value");
        PyObject* self = type->tp_alloc(type, 0);
        if (self == nullptr) velquor::raise_pending();
        sealed(self)->value = Py_NewRef(value);
        return self;
    });
}

void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_CLEAR(sealed(self)->value);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* read(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        auto [given] = velquor::parse_arguments(args, kwargs, "|$O:read", {"access_key"});
        PyObject* access_key = velquor::required_keyword(given, "read", "access_key");
        velquor::validate_access_key(velquor::exact_str(access_key, "access_key"));
        return Py_NewRef(sealed(self)->value);
    });
}

PyMethodDef methods[] = {
    {"read", velquor::with_keywords(read), METH_VARARGS | METH_KEYWORDS,
     "read($self, /, *, access_key)\n--\n\nThe held text, for a caller that presents the internal access key."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("SealedText(value)\n--\n\nA secret text that only `read` with the internal access key reveals.")},
    {Py_tp_new, reinterpret_cast<void*>(new_)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec type_definition = {
    "velquor.velquor.back_end._utils.strings.sealed_text.SealedText",
    sizeof(SealedTextObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    slots,
};

void define_sealed_text(py::module_ m) { velquor::refuse_pickling(velquor::add_type(m, type_definition)); }
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "A holder that keeps a secret text out of sight.";
    define_sealed_text(m);
}
