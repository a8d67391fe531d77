// Extension types made from a PyType_Spec, for classes that need a fixed C layout (bound by other
// modules, or refusing pybind11's argument handling). Their GC slots are generated from one list
// of the layout's object fields:
//
//     struct GatewayObject : velquor::DummyExtensionObject { PyObject* user_name; PyObject* connection; };
//     using GatewayFields = velquor::ObjectFields<GatewayObject, &GatewayObject::user_name, &GatewayObject::connection>;
//     void fill(GatewayObject& self, PyObject* args, PyObject* kwargs);      // the constructor's work
//     PyType_Slot slots[] = {{Py_tp_new, velquor::slot(GatewayFields::new_object<fill>)}, ..., {0, nullptr}};
//     velquor::add_type<GatewayFields>(m, spec, bases);  // + traverse, clear, dealloc and Py_TPFLAGS_HAVE_GC
//
// Every listed field is None from allocation until the constructor gives it its value, so no
// instance is ever seen with a null field; the instance dictionary (tp_dictoffset) is handled too.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "velquor/common.hpp"
#include "velquor/guard.hpp"

namespace velquor {

// A slot function as PyType_Slot and PyMethodDef want it.
template <typename F>
void* slot(F* function) {
    return reinterpret_cast<void*>(function);
}

// A PyMethodDef entry's function that takes (self, args, kwargs), as METH_KEYWORDS wants it.
template <typename F>
PyCFunction with_keywords(F* function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Creates the type (its spec name is the full dotted name) and adds it to the module.
py::object add_type(py::module_ m, const PyType_Spec& spec, py::handle bases = py::handle());

// Replaces an object field's value, releasing the one it held.
inline void set_field(PyObject*& field, py::object value) {
    PyObject* previous = field;
    field = value.release().ptr();
    Py_XDECREF(previous);
}

// An object field's value, as a new reference.
inline py::object field_value(PyObject* field) { return py::reinterpret_borrow<py::object>(field); }

namespace detail {
// The instance dictionary of a type with `__dictoffset__`, or nullptr.
inline PyObject** instance_dict(PyObject* self) {
    const Py_ssize_t offset = Py_TYPE(self)->tp_dictoffset;
    return offset > 0 ? reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + offset) : nullptr;
}

// The slots of `spec` followed by the three GC slots; the spec must describe `layout_size` bytes
// per instance and must not bring GC slots of its own.
std::vector<PyType_Slot> with_gc_slots(const PyType_Spec& spec, std::size_t layout_size, void* traverse, void* clear,
                                       void* dealloc);
}  // namespace detail

// The object fields of the C layout `Object` (member pointers `PyObject* Object::*`, or of a base
// layout) and the GC slots made from them.
template <typename Object, auto... Fields>
class ObjectFields {
public:
    using Layout = Object;

    static Object& of(PyObject* self) { return *reinterpret_cast<Object*>(self); }

    // Py_tp_new: a new instance whose listed fields are None, then `Fill(self, args, kwargs)` does
    // the constructor's work; an exception of `Fill` leaves as the Python error, without the instance.
    template <void (*Fill)(Object&, PyObject*, PyObject*)>
    static PyObject* new_object(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
        return guarded([&] {
            py::object self = owned(type->tp_alloc(type, 0));
            Object& fields = of(self.ptr());
            ((fields.*Fields = Py_NewRef(Py_None)), ...);
            Fill(fields, args, kwargs);
            return self.release().ptr();
        });
    }

    static int traverse(PyObject* self, visitproc visit, void* arg) {
        [[maybe_unused]] Object& fields = of(self);
        if (PyObject** dict = detail::instance_dict(self)) Py_VISIT(*dict);
        if constexpr (sizeof...(Fields) > 0)
            for (PyObject* field : {fields.*Fields...}) Py_VISIT(field);
        Py_VISIT(Py_TYPE(self));
        return 0;
    }

    static int clear(PyObject* self) {
        [[maybe_unused]] Object& fields = of(self);
        if (PyObject** dict = detail::instance_dict(self)) Py_CLEAR(*dict);
        if constexpr (sizeof...(Fields) > 0)
            for (PyObject** field : {&(fields.*Fields)...}) Py_CLEAR(*field);
        return 0;
    }

    static void dealloc(PyObject* self) {
        PyTypeObject* type = Py_TYPE(self);
        PyObject_GC_UnTrack(self);
        clear(self);
        type->tp_free(self);
        Py_DECREF(type);
    }
};

// Creates the type from `spec` plus the GC slots of `Fields` (traverse, clear, dealloc) and the
// GC flag, and adds it to the module.
template <typename Fields>
py::object add_type(py::module_ m, const PyType_Spec& spec, py::handle bases = py::handle()) {
    std::vector<PyType_Slot> slots =
        detail::with_gc_slots(spec, sizeof(typename Fields::Layout), slot(Fields::traverse), slot(Fields::clear),
                              slot(Fields::dealloc));
    PyType_Spec with_gc = spec;
    with_gc.flags |= Py_TPFLAGS_HAVE_GC;
    with_gc.slots = slots.data();
    return add_type(m, with_gc, bases);
}

}  // namespace velquor
