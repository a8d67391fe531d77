// The thread-safe cached property behind ClassBuilder::cached_property.
//
// Each descriptor keeps a table of the computations in progress, keyed by the identity of the
// instance dictionary being filled: (held lock, owner thread). The thread that finds no entry
// publishes one and computes; a thread that finds an entry waits on its lock (the lock releases the
// GIL while it waits), then looks at the dictionary again.
//
// No lock guards the table. Its reads and writes are dictionary operations on exact-int keys and
// tuples made beforehand, which run no Python code and so cannot let another thread in while the
// GIL is held; everything that can run Python code (the instance dictionary's lookup, which may
// call a key's __eq__, an allocation that starts the garbage collector and with it a finaliser,
// the getter) runs outside them. A read that re-enters from such code therefore never waits on
// anything its own thread holds: in the thread that computes, it calls the getter directly.
#include "velquor/exttype.hpp"
#include "velquor/guard.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"
#include "velquor/threads.hpp"

#include <structmember.h>

#include <cstddef>

namespace velquor {

namespace {

struct CachedOnceObject {
    PyObject_HEAD
    PyObject* getter;   // called with the instance
    PyObject* name;     // the key in the instance dictionary
    PyObject* doc;
    PyObject* pending;  // id of an instance dictionary -> (held lock, owner thread id)
};

using CachedOnceFields = ObjectFields<CachedOnceObject, &CachedOnceObject::getter, &CachedOnceObject::name,
                                      &CachedOnceObject::doc, &CachedOnceObject::pending>;

CachedOnceObject& as_cached_once(PyObject* self) { return CachedOnceFields::of(self); }

py::object new_lock() {
    static py::handle allocate_lock = keep(py::module_::import("_thread").attr("allocate_lock"_name));
    return allocate_lock();
}

unsigned long current_thread() { return PyThread_get_thread_ident(); }

py::dict instance_dict(const CachedOnceObject& self, py::handle instance) {
    PyObject* found = PyObject_GetAttrString(instance.ptr(), "__dict__");
    if (found != nullptr && PyDict_Check(found)) return py::reinterpret_steal<py::dict>(found);
    Py_XDECREF(found);
    PyErr_Clear();
    raise_formatted(PyExc_TypeError, "No '__dict__' attribute on '%.200s' instance to cache '%U' property.",
                    Py_TYPE(instance.ptr())->tp_name, self.name);
}

// The kept value, or a null object. The lookup may run a key's __eq__, so no lock is held here.
py::object kept_value(const py::dict& cache, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(cache.ptr(), name);
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(value);
}

// A computation of ours, ready to publish: its lock is held from the start, so that whoever finds
// the entry waits for the value.
py::tuple new_entry() {
    py::object lock = new_lock();
    lock.attr("acquire"_name)();
    return py::make_tuple(lock, py::int_(current_thread()));
}

// The computation in progress for `key`, or ours (`proposed`) when there is none. Runs no Python code.
py::tuple claim(CachedOnceObject& self, const py::object& key, const py::tuple& proposed) {
    PyObject* running = PyDict_GetItemWithError(self.pending, key.ptr());
    if (running != nullptr) return py::reinterpret_borrow<py::tuple>(running);
    if (PyErr_Occurred() || PyDict_SetItem(self.pending, key.ptr(), proposed.ptr()) < 0)
        throw py::error_already_set();
    return proposed;
}

// Ends our computation whatever its outcome: the entry goes, then its waiters are let in.
void finish(CachedOnceObject& self, const py::object& key, const py::tuple& entry) {
    if (PyDict_DelItem(self.pending, key.ptr()) < 0) PyErr_Clear();
    release_held_lock(entry[0]);
}

py::object compute(CachedOnceObject& self, py::handle instance, const py::dict& cache, const py::object& key,
                   const py::tuple& entry) {
    py::object value;
    try {
        // A computation that ended between our first look and our claim has left its value.
        value = kept_value(cache, self.name);
        if (!value) {
            value = py::reinterpret_borrow<py::object>(self.getter)(instance);
            cache[py::handle(self.name)] = value;
        }
    } catch (ThreadExit&) {
        throw;
    } catch (...) {
        finish(self, key, entry);
        throw;
    }
    finish(self, key, entry);
    return value;
}

// Waits until the computation of another thread ends, whatever its outcome.
void wait_for(const py::tuple& entry) { HeldPythonLock{entry[0]}; }

py::object value_for(CachedOnceObject& self, py::handle instance) {
    py::dict cache = instance_dict(self, instance);
    py::object key = owned(PyLong_FromVoidPtr(cache.ptr()));
    for (;;) {
        if (py::object value = kept_value(cache, self.name)) return value;
        py::tuple ours = new_entry();
        py::tuple running = claim(self, key, ours);
        if (running.is(ours)) return compute(self, instance, cache, key, ours);
        release_held_lock(ours[0]);
        // Read again by the thread that computes it (from the getter, a finaliser or a key's
        // __eq__): no one to wait for, and the value is not kept.
        if (running[1].cast<unsigned long>() == current_thread())
            return py::reinterpret_borrow<py::object>(self.getter)(instance);
        // If that computation failed, the next turn computes afresh.
        wait_for(running);
    }
}

PyObject* cached_once_get(PyObject* self, PyObject* instance, PyObject*) {
    if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
    return guarded([self, instance] { return value_for(as_cached_once(self), instance).release().ptr(); });
}

PyMemberDef cached_once_members[] = {
    {"__doc__", T_OBJECT, offsetof(CachedOnceObject, doc), READONLY, nullptr},
    {"attrname", T_OBJECT, offsetof(CachedOnceObject, name), READONLY, "The key of the value in the instance dictionary."},
    {"func", T_OBJECT, offsetof(CachedOnceObject, getter), READONLY, "The function that computes the value."},
    {nullptr, 0, 0, 0, nullptr},
};

// No type docstring: the `__doc__` member gives each property its own.
PyType_Slot cached_once_slots[] = {
    {Py_tp_descr_get, slot(cached_once_get)},
    {Py_tp_members, cached_once_members},
    {0, nullptr},
};

// Made only by ClassBuilder: an instance built from Python would have no getter to call.
PyType_Spec cached_once_definition = {
    "velquor.cached_once_property",
    sizeof(CachedOnceObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    cached_once_slots,
};

// One type per extension module (the helper layer is linked into each); it lives for good.
PyTypeObject* cached_once_type() {
    static PyTypeObject* type =
        reinterpret_cast<PyTypeObject*>(keep(new_type<CachedOnceFields>(cached_once_definition)).ptr());
    return type;
}

}  // namespace

py::object cached_once_property(py::object getter, const char* name, const char* doc) {
    py::object self = CachedOnceFields::allocate(cached_once_type());
    CachedOnceObject& fields = as_cached_once(self.ptr());
    set_field(fields.getter, std::move(getter));
    set_field(fields.name, py::str(name));
    set_field(fields.doc, py::str(doc));
    set_field(fields.pending, py::dict());
    return self;
}

}  // namespace velquor
