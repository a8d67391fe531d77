// MaskedText: a text whose every rendering reads "******", so a secret held in one cannot reach a
// log record, a message or a pickle by being shown; its characters stay usable as a text's.
#include "velquor/argcheck.hpp"
#include "velquor/exttype.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"

using namespace velquor::literals;

namespace {
using velquor::guarded;

constexpr const char* kMask = "******";

py::handle mask;  // the mask as a str, made once
PyTypeObject* masked_text_type = nullptr;

PyObject* new_mask() { return py::reinterpret_borrow<py::object>(mask).release().ptr(); }

// `str()` renders the same.
PyObject* repr(PyObject*) { return new_mask(); }

// A format specification pads or cuts the mask, never the held characters.
PyObject* format(PyObject*, PyObject* format_text) {
    return guarded([&] {
        if (!PyUnicode_Check(format_text))
            velquor::raise_formatted(PyExc_TypeError, "__format__() argument must be str, not %.200s", Py_TYPE(format_text)->tp_name);
        return PyObject_Format(mask.ptr(), format_text);
    });
}

// Only a MaskedText on the left is masked; on the right, str's own concatenation and repetition
// apply to the held characters (the operator falls back to them on NotImplemented).
bool masked_on_left(PyObject* left) { return Py_TYPE(left) == masked_text_type; }

PyObject* add(PyObject* left, PyObject* right) {
    if (!masked_on_left(left)) Py_RETURN_NOTIMPLEMENTED;
    return guarded([&] {
        if (!PyUnicode_CheckExact(right)) velquor::raise_argument_type("other", "str", right);
        return PyUnicode_Concat(mask.ptr(), right);
    });
}

PyObject* mul(PyObject* left, PyObject* right) {
    if (!masked_on_left(left)) Py_RETURN_NOTIMPLEMENTED;
    return guarded([&]() -> PyObject* {
        if (!PyLong_CheckExact(right)) velquor::raise_argument_type("multiplier", "int", right);
        const Py_ssize_t times = PyLong_AsSsize_t(right);
        if (times == -1 && PyErr_Occurred()) return nullptr;
        return PySequence_Repeat(mask.ptr(), times);  // zero or less gives the empty text
    });
}

// Pickling and copying give the plain mask: the held characters never leave the process this way.
PyObject* reduce(PyObject*, PyObject*) {
    return Py_BuildValue("(O(O))", reinterpret_cast<PyObject*>(&PyUnicode_Type), mask.ptr());
}

PyObject* reduce_ex(PyObject* self, PyObject*) { return reduce(self, nullptr); }

// str's deallocation does not release the reference an instance holds on a heap type.
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyUnicode_Type.tp_dealloc(self);
    Py_DECREF(type);
}

PyMethodDef methods[] = {
    {"__format__", format, METH_O, "Formats the mask \"******\" with the given format spec."},
    {"__reduce__", reduce, METH_NOARGS, "Pickles as the plain text \"******\"."},
    {"__reduce_ex__", reduce_ex, METH_O, "Pickles as the plain text \"******\"."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("A text whose renderings all read \"******\".")},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_str, reinterpret_cast<void*>(repr)},
    {Py_nb_add, reinterpret_cast<void*>(add)},
    {Py_nb_multiply, reinterpret_cast<void*>(mul)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: a subclass could undo the masking.
PyType_Spec type_definition = {
    "velquor.velquor.back_end._utils.strings.masked_text.MaskedText",
    0,
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_UNICODE_SUBCLASS,
    slots,
};

void define_masked_text(py::module_ m) {
    mask = velquor::keep(py::str(kMask));
    py::object type = velquor::add_type(m, type_definition, py::make_tuple(velquor::type_handle(PyUnicode_Type)));
    masked_text_type = reinterpret_cast<PyTypeObject*>(velquor::keep(type).ptr());
    m.attr("MaskedText"_name) = velquor::mark_final(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(masked_text_type)));
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "A text that shows itself only as \"******\".";
    define_masked_text(m);
}
