// FrozenSeq: a list that serves as a dictionary key (hash of its items joined by commas).
#include "velquor/argcheck.hpp"
#include "velquor/capi.hpp"
#include "velquor/exttype.hpp"

namespace {
namespace py = pybind11;

using velquor::guarded;

PyTypeObject* frozen_seq_type = nullptr;

// A new FrozenSeq holding the items of `items`, which must be exactly a list.
PyObject* from_items(PyTypeObject* type, PyObject* items) {
    if (!PyList_CheckExact(items)) velquor::raise_argument_type("items", "list", items);
    PyObject* self = PyList_Type.tp_new(type, py::tuple().ptr(), nullptr);
    if (self == nullptr) throw py::error_already_set();
    if (PyList_SetSlice(self, 0, 0, items) < 0) {
        Py_DECREF(self);
        throw py::error_already_set();
    }
    return self;
}

PyObject* frozen_seq_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"items", nullptr};
    PyObject* items = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:FrozenSeq", const_cast<char**>(keywords), &items)) return nullptr;
    return guarded([&] { return from_items(type, items); });
}

// The items were set by __new__; list.__init__ would clear them and refuse the keyword.
int frozen_seq_init(PyObject*, PyObject*, PyObject*) { return 0; }

// Equal only to an object of exactly the same class holding pairwise equal items.
PyObject* frozen_seq_richcompare(PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ) return PyList_Type.tp_richcompare(self, other, op);
    if (Py_TYPE(other) != Py_TYPE(self) || PyList_GET_SIZE(other) != PyList_GET_SIZE(self)) Py_RETURN_FALSE;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(self) && i < PyList_GET_SIZE(other); ++i) {
        PyObject* theirs = PyList_GET_ITEM(other, i);
        PyObject* ours = PyList_GET_ITEM(self, i);
        Py_INCREF(theirs);
        Py_INCREF(ours);
        const int differs = PyObject_RichCompareBool(theirs, ours, Py_NE);
        Py_DECREF(theirs);
        Py_DECREF(ours);
        if (differs < 0) return nullptr;
        if (differs) Py_RETURN_FALSE;
    }
    Py_RETURN_TRUE;
}

Py_hash_t frozen_seq_hash(PyObject* self) {
    try {
        py::str comma(",");
        py::list parts = velquor::owned(PyList_GetSlice(self, 0, PyList_GET_SIZE(self)));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.ptr()); ++i) {
            py::handle item = PyList_GET_ITEM(parts.ptr(), i);
            if (PyList_Check(item.ptr())) parts[i] = comma.attr("join")(item);
        }
        return py::hash(comma.attr("join")(parts));
    } catch (py::error_already_set& e) {
        e.restore();
    }
    return -1;
}

PyObject* frozen_seq_reduce(PyObject* self, PyObject*) {
    PyObject* items = PyList_GetSlice(self, 0, PyList_GET_SIZE(self));
    if (items == nullptr) return nullptr;
    return Py_BuildValue("(O(N))", reinterpret_cast<PyObject*>(Py_TYPE(self)), items);
}

PyMethodDef methods[] = {
    {"__reduce__", frozen_seq_reduce, METH_NOARGS, "Pickles as the class and a plain list of the items."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("FrozenSeq(items)\n--\n\nA list usable as a dictionary key.")},
    {Py_tp_new, reinterpret_cast<void*>(frozen_seq_new)},
    {Py_tp_init, reinterpret_cast<void*>(frozen_seq_init)},
    {Py_tp_richcompare, reinterpret_cast<void*>(frozen_seq_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(frozen_seq_hash)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec spec = {
    "velquor.velquor.back_end.forecast_book.request_reader._utils.frozen_seq.FrozenSeq",
    sizeof(velquor::FrozenSeqObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_LIST_SUBCLASS,
    slots,
};

// None stays None; a list becomes a FrozenSeq; anything else is refused.
py::object construct_frozen_seq(py::handle items) {
    if (items.is_none()) return py::none();
    return py::reinterpret_steal<py::object>(from_items(frozen_seq_type, items.ptr()));
}

// The exported entry point; `skip_dispatch` is accepted for callers' convenience and ignored.
PyObject* construct_frozen_seq_entry(PyObject* items, int /*skip_dispatch*/) {
    return guarded([&] { return construct_frozen_seq(items).release().ptr(); });
}

void define_names(py::module_ m) {
    py::module_ typing = py::module_::import("typing");
    py::handle str_type = reinterpret_cast<PyObject*>(&PyUnicode_Type);
    m.attr("S") = typing.attr("TypeVar")("S", str_type, typing.attr("List")[str_type]);
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "A list that can serve as a dictionary key.";
    define_names(m);
    frozen_seq_type = reinterpret_cast<PyTypeObject*>(
        velquor::keep(velquor::add_type(m, spec, py::make_tuple(py::handle(reinterpret_cast<PyObject*>(&PyList_Type))))).ptr());
    m.def("construct_frozen_seq", &construct_frozen_seq, py::arg("items"), "A FrozenSeq of the items, or None for None.");
    velquor::export_entry_point(m, "construct_frozen_seq", reinterpret_cast<void*>(&construct_frozen_seq_entry),
                                "PyObject *(PyObject *, int)");
}
