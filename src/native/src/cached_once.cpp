// The thread-safe cached property behind ClassBuilder::cached_property.
//
// Each descriptor keeps a table of the computations in progress, keyed by the identity of the
// instance dictionary being filled. The thread that finds no entry claims one (a held lock) and
// computes; a thread that finds an entry waits on that lock, then looks at the dictionary again.
// A short-lived Python lock guards the table: waiting happens on the entry's lock, with the GIL
// released by the lock itself, never on a C++ mutex.
#include "velquor/guard.hpp"
#include "velquor/pyclass.hpp"

#include <structmember.h>

#include <cstddef>

namespace velquor {

namespace {

struct CachedOnceObject {
    PyObject_HEAD
    PyObject* getter;   // called with the instance
    PyObject* name;     // the key in the instance dictionary
    PyObject* doc;
    PyObject* guard;    // lock over `pending`
    PyObject* pending;  // id of an instance dictionary -> (held lock, owner thread id)
};

CachedOnceObject& as_cached_once(PyObject* self) { return *reinterpret_cast<CachedOnceObject*>(self); }

// Holds a Python lock for the life of the scope.
class HeldLock {
public:
    explicit HeldLock(py::handle lock) : lock_(lock) { lock_.attr("acquire")(); }
    ~HeldLock() { release_quietly(lock_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    // Releasing a lock this thread holds cannot fail; nothing may escape a destructor anyway.
    static void release_quietly(py::handle lock) {
        PyObject* result = PyObject_CallMethod(lock.ptr(), "release", nullptr);
        if (result == nullptr) PyErr_Clear();
        Py_XDECREF(result);
    }

private:
    py::handle lock_;
};

py::object new_lock() {
    static py::handle allocate_lock = keep(py::module_::import("_thread").attr("allocate_lock"));
    return allocate_lock();
}

unsigned long current_thread() { return PyThread_get_thread_ident(); }

py::dict instance_dict(const CachedOnceObject& self, py::handle instance) {
    PyObject* found = PyObject_GetAttrString(instance.ptr(), "__dict__");
    if (found == nullptr || !PyDict_Check(found)) {
        Py_XDECREF(found);
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "No '__dict__' attribute on '%.200s' instance to cache '%U' property.",
                     Py_TYPE(instance.ptr())->tp_name, self.name);
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::dict>(found);
}

// The kept value, or a null object.
py::object kept_value(const py::dict& cache, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(cache.ptr(), name);
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(value);
}

struct Claim {
    py::object value;  // set when the value was already kept
    py::tuple entry;   // (lock, owner) of the computation to join or to run
    bool ours = false;
};

// Under the guard: the kept value, the computation in progress, or a new computation of ours.
Claim claim(CachedOnceObject& self, const py::dict& cache, const py::object& key) {
    HeldLock hold(self.guard);
    Claim result;
    result.value = kept_value(cache, self.name);
    if (result.value) return result;
    py::dict pending = py::reinterpret_borrow<py::dict>(self.pending);
    if (pending.contains(key)) {
        result.entry = pending[key];
        return result;
    }
    py::object lock = new_lock();
    lock.attr("acquire")();
    result.entry = py::make_tuple(lock, py::int_(current_thread()));
    result.ours = true;
    pending[key] = result.entry;
    return result;
}

// Ends our computation whatever its outcome: the entry goes, then its waiters are let in.
void finish(CachedOnceObject& self, const py::object& key, const py::tuple& entry) {
    {
        HeldLock hold(self.guard);
        if (PyDict_DelItem(self.pending, key.ptr()) < 0) PyErr_Clear();
    }
    HeldLock::release_quietly(entry[0]);
}

py::object compute(CachedOnceObject& self, py::handle instance, const py::dict& cache, const py::object& key,
                   const py::tuple& entry) {
    py::object value;
    try {
        value = py::reinterpret_borrow<py::object>(self.getter)(instance);
        cache[py::handle(self.name)] = value;
    } catch (...) {
        finish(self, key, entry);
        throw;
    }
    finish(self, key, entry);
    return value;
}

py::object value_for(CachedOnceObject& self, py::handle instance) {
    py::dict cache = instance_dict(self, instance);
    py::object key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(cache.ptr()));
    for (;;) {
        Claim found = claim(self, cache, key);
        if (found.value) return found.value;
        if (found.ours) return compute(self, instance, cache, key, found.entry);
        // Read again by the thread that computes it (from inside the getter): no one to wait for.
        if (found.entry[1].cast<unsigned long>() == current_thread())
            return py::reinterpret_borrow<py::object>(self.getter)(instance);
        // Wait for that computation; if it failed, the next turn computes afresh.
        py::object running = found.entry[0];
        HeldLock wait(running);
    }
}

PyObject* cached_once_get(PyObject* self, PyObject* instance, PyObject*) {
    if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
    return guarded([self, instance] { return value_for(as_cached_once(self), instance).release().ptr(); });
}

void cached_once_dealloc(PyObject* self) {
    CachedOnceObject& fields = as_cached_once(self);
    Py_XDECREF(fields.getter);
    Py_XDECREF(fields.name);
    Py_XDECREF(fields.doc);
    Py_XDECREF(fields.guard);
    Py_XDECREF(fields.pending);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyMemberDef cached_once_members[] = {
    {"__doc__", T_OBJECT, offsetof(CachedOnceObject, doc), READONLY, nullptr},
    {"attrname", T_OBJECT, offsetof(CachedOnceObject, name), READONLY, "The key of the value in the instance dictionary."},
    {"func", T_OBJECT, offsetof(CachedOnceObject, getter), READONLY, "The function that computes the value."},
    {nullptr, 0, 0, 0, nullptr},
};

// No type docstring: the `__doc__` member gives each property its own.
PyType_Slot cached_once_slots[] = {
    {Py_tp_descr_get, reinterpret_cast<void*>(cached_once_get)},
    {Py_tp_dealloc, reinterpret_cast<void*>(cached_once_dealloc)},
    {Py_tp_members, cached_once_members},
    {0, nullptr},
};

PyType_Spec cached_once_spec = {
    "velquor.cached_once_property",
    sizeof(CachedOnceObject),
    0,
    Py_TPFLAGS_DEFAULT,
    cached_once_slots,
};

// One type per extension module (the helper layer is linked into each); it lives for good.
PyTypeObject* cached_once_type() {
    static PyTypeObject* type = [] {
        PyObject* created = PyType_FromSpec(&cached_once_spec);
        if (created == nullptr) throw py::error_already_set();
        return reinterpret_cast<PyTypeObject*>(created);
    }();
    return type;
}

}  // namespace

py::object cached_once_property(py::object getter, const char* name, const char* doc) {
    PyTypeObject* type = cached_once_type();
    auto self = py::reinterpret_steal<py::object>(type->tp_alloc(type, 0));
    if (!self) throw py::error_already_set();
    CachedOnceObject& fields = as_cached_once(self.ptr());
    fields.getter = getter.release().ptr();
    fields.name = py::str(name).release().ptr();
    fields.doc = py::str(doc).release().ptr();
    fields.guard = new_lock().release().ptr();
    fields.pending = py::dict().release().ptr();
    return self;
}

}  // namespace velquor
