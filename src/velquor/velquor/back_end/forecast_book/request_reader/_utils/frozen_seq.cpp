// FrozenSeq: a list that serves as a dictionary key (hash of its items joined by commas).
#include "velquor/abi/frozen_seq.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/arguments.hpp"
#include "velquor/exttype.hpp"
#include "velquor/guard.hpp"
#include "velquor/imports.hpp"

using namespace velquor::literals;

namespace {
using velquor::guarded;
using velquor::Import;

PyTypeObject* frozen_seq_type = nullptr;
py::handle type_var, list_of;  // for the type variable `S`; the module holds neither name

const Import imports[] = {
    Import::kept_only("typing", "TypeVar", &type_var),
    Import::kept_only("typing", "List", &list_of),
};

// A new FrozenSeq holding the items of `items`, which must be exactly a list.
PyObject* from_items(PyTypeObject* type, PyObject* items) {
    if (!PyList_CheckExact(items)) velquor::raise_argument_type("items", "list", items);
    py::object self = velquor::owned(PyList_Type.tp_new(type, py::tuple().ptr(), nullptr));
    velquor::checked(PyList_SetSlice(self.ptr(), 0, 0, items));
    return self.release().ptr();
}

PyObject* new_(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        auto [items] = velquor::parse_arguments(args, kwargs, "O:FrozenSeq", {"items"});
        return from_items(type, items);
    });
}

// The items were set by __new__; list.__init__ would clear them and refuse the keyword.
int init(PyObject*, PyObject*, PyObject*) { return 0; }

// Whether two items differ, by `!=` itself: an item is not taken as equal to itself unasked.
bool differ(PyObject* ours, PyObject* theirs) {
    py::object result = velquor::owned(PyObject_RichCompare(theirs, ours, Py_NE));
    return velquor::truth(result);
}

// Equal only to an object of exactly the same class holding pairwise equal items.
bool equal(PyObject* self, PyObject* other) {
    if (Py_TYPE(other) != Py_TYPE(self) || PyList_GET_SIZE(other) != PyList_GET_SIZE(self)) return false;
    // A comparison may change either list, so both lengths are read again at every step.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(self) && i < PyList_GET_SIZE(other); ++i) {
        py::object theirs = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(other, i));
        py::object ours = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(self, i));
        if (differ(ours.ptr(), theirs.ptr())) return false;
    }
    return true;
}

PyObject* richcompare(PyObject* self, PyObject* other, int op) {
    // The list's own order compares the items, which may run Python code: its slot is no C API function
    // of python_api.hpp, so it parks by itself.
    if (op != Py_EQ) return velquor::parking_at_exit([&] { return PyList_Type.tp_richcompare(self, other, op); });
    return guarded([&] { return py::bool_(equal(self, other)).release().ptr(); });
}

Py_hash_t hash(PyObject* self) {
    return guarded([&] {
        py::str comma(",");
        py::list parts = velquor::owned(PyList_GetSlice(self, 0, PyList_GET_SIZE(self)));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.ptr()); ++i) {
            py::handle item = PyList_GET_ITEM(parts.ptr(), i);
            if (PyList_Check(item.ptr())) parts[i] = comma.attr("join"_name)(item);
        }
        return py::hash(comma.attr("join"_name)(parts));
    });
}

PyObject* reduce(PyObject* self, PyObject*) {
    PyObject* items = PyList_GetSlice(self, 0, PyList_GET_SIZE(self));
    if (items == nullptr) return nullptr;
    return Py_BuildValue("(O(N))", reinterpret_cast<PyObject*>(Py_TYPE(self)), items);
}

PyMethodDef methods[] = {
    {"__reduce__", reduce, METH_NOARGS, "Pickles as the class and a plain list of the items."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("FrozenSeq(items)\n--\n\nA list usable as a dictionary key.")},
    {Py_tp_new, velquor::slot(new_)},
    {Py_tp_init, velquor::slot(init)},
    {Py_tp_richcompare, velquor::slot(richcompare)},
    {Py_tp_hash, velquor::slot(hash)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec type_definition = {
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

PyObject* construct_frozen_seq_entry(PyObject* items, int /*unused_flag*/) {
    return guarded([&] { return construct_frozen_seq(items).release().ptr(); });
}

void define_names(py::module_ m) {
    py::handle str_type = velquor::type_handle(PyUnicode_Type);
    m.attr("S"_name) = type_var("S", str_type, list_of[str_type]);
}

void define_frozen_seq(py::module_ m) {
    py::object type = velquor::add_type(m, type_definition, py::make_tuple(velquor::type_handle(PyList_Type)));
    frozen_seq_type = reinterpret_cast<PyTypeObject*>(velquor::keep(type).ptr());
    m.def("construct_frozen_seq", &construct_frozen_seq, py::arg("items"), "A FrozenSeq of the items, or None for None.");
    velquor::export_entry_point(m, velquor::kConstructFrozenSeqEntry, reinterpret_cast<void*>(&construct_frozen_seq_entry),
                                velquor::kConstructFrozenSeqSignature);
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "A list that can serve as a dictionary key.";
    define_names(m);
    define_frozen_seq(m);
}
