// Extension types made from a PyType_Spec, for classes that need a fixed C layout (bound by other
// modules, or refusing pybind11's argument handling). Their GC slots are generated from one list
// of the layout's object fields:
//
//     struct GatewayObject : velquor::DummyExtensionObject { PyObject* user_name; PyObject* connection; };
//     using GatewayFields = velquor::ObjectFields<GatewayObject, &GatewayObject::user_name, &GatewayObject::connection>;
//     void fill(GatewayObject& self, PyObject* args, PyObject* kwargs);      // the constructor's work
//     PyType_Slot slots[] = {{Py_tp_new, velquor::slot(GatewayFields::new_object<fill>)}, ..., {0, nullptr}};
//     velquor::add_type<GatewayFields>(m, definition, bases);  // + traverse, clear, dealloc and Py_TPFLAGS_HAVE_GC
//
// Every listed field is None from allocation until the constructor gives it its value, so no
// instance is ever seen with a null field.
//
// A layout's instance dictionary is its field `dict`, declared by the layout itself or extended
// from DummyExtensionObject; it stays null until first used. The field list looks after it like
// after any listed field (visited, cleared, released with the instance), and a layout that
// declares it gets the type's `__dict__` and `__dictoffset__` from the field list too:
//
//     struct CachedObject { PyObject_HEAD PyObject* func; PyObject* dict; };
//     using CachedFields = velquor::ObjectFields<CachedObject, &CachedObject::func>;  // + __dict__
#pragma once
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "velquor/abi/dummy_extension_type.hpp"
#include "velquor/cfunctions.hpp"
#include "velquor/common.hpp"
#include "velquor/guard.hpp"

// After Python.h, which the helper layer's headers bring in: the member table's entries.
#include <structmember.h>

namespace velquor {

// A slot function as PyType_Slot wants it.
template <typename F>
void* slot(F* function) {
    return reinterpret_cast<void*>(function);
}

// Creates the type (the definition names it by its full dotted name) and adds it to the module.
py::object add_type(py::module_ m, const PyType_Spec& definition, py::handle bases = py::handle());

// Replaces an object field's value, releasing the one it held.
inline void set_field(PyObject*& field, py::object value) {
    PyObject* previous = field;
    field = value.release().ptr();
    Py_XDECREF(previous);
}

// An object field's value, as a new reference.
inline py::object field_value(PyObject* field) { return py::reinterpret_borrow<py::object>(field); }

// A layout whose instances carry a dictionary in their field `dict`.
template <typename Object>
concept HasInstanceDict = requires(Object& object) {
    { object.dict } -> std::same_as<PyObject*&>;
};

namespace detail {
// The slots of a type definition completed by its field list. The type copies the member table
// when it is made, so it lives here only until then.
struct FieldListSlots {
    std::vector<PyType_Slot> slots;
    std::vector<PyMemberDef> members;
};

// The slots of `definition` followed by the three GC slots, and, for a positive `dict_offset`,
// with `__dictoffset__` among its members and `__dict__` among its attributes. The definition
// must describe `layout_size` bytes per instance and bring neither GC slots nor dictionary
// entries of its own.
FieldListSlots with_gc_slots(const PyType_Spec& definition, std::size_t layout_size, void* traverse, void* clear,
                             void* dealloc, Py_ssize_t dict_offset);
}  // namespace detail

// The object fields of the C layout `Object` (member pointers `PyObject* Object::*`, or of a base
// layout) and the GC slots made from them.
template <typename Object, auto... Fields>
class ObjectFields {
    // The dictionary lives at the offset of the layout that declares it, so a Python subclass,
    // which keeps that offset, never has it visited twice.
    static constexpr bool has_instance_dict = HasInstanceDict<Object>;

public:
    using Layout = Object;

    // Where the type's `__dict__` lives when this layout declares the dictionary; 0 when it has
    // none or extends it from a base layout, whose type provides the entries.
    static constexpr Py_ssize_t declared_dict_offset() {
        if constexpr (has_instance_dict) {
            if constexpr (std::is_same_v<decltype(&Object::dict), PyObject* Object::*>)
                return offsetof(Object, dict);
        }
        return 0;
    }

    static Object& of(PyObject* self) { return *reinterpret_cast<Object*>(self); }

    // A new instance of `type` whose listed fields are None.
    static py::object allocate(PyTypeObject* type) {
        py::object self = owned(type->tp_alloc(type, 0));
        [[maybe_unused]] Object& fields = of(self.ptr());
        ((fields.*Fields = Py_NewRef(Py_None)), ...);
        return self;
    }

    // Py_tp_new: a new instance whose listed fields are None, then `Fill(self, args, kwargs)` does
    // the constructor's work; an exception of `Fill` leaves as the Python error, without the instance.
    template <void (*Fill)(Object&, PyObject*, PyObject*)>
    static PyObject* new_object(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
        return guarded([&] {
            py::object self = allocate(type);
            Fill(of(self.ptr()), args, kwargs);
            return self.release().ptr();
        });
    }

    static int traverse(PyObject* self, visitproc visit, void* arg) {
        [[maybe_unused]] Object& fields = of(self);
        if constexpr (has_instance_dict) Py_VISIT(fields.dict);
        if constexpr (sizeof...(Fields) > 0)
            for (PyObject* field : {fields.*Fields...}) Py_VISIT(field);
        Py_VISIT(Py_TYPE(self));
        return 0;
    }

    static int clear(PyObject* self) {
        [[maybe_unused]] Object& fields = of(self);
        if constexpr (has_instance_dict) Py_CLEAR(fields.dict);
        if constexpr (sizeof...(Fields) > 0)
            for (PyObject** field : {&(fields.*Fields)...}) Py_CLEAR(*field);
        return 0;
    }

    // Releasing a field may free an instance whose own field frees the next one (a function
    // cached a hundred thousand times over, memos nested through their locks): the trashcan
    // defers the deeper ones, as CPython's containers do, so the C stack never overflows. The
    // instance leaves the collector first, as the trashcan requires.
    static void dealloc(PyObject* self) {
        PyTypeObject* type = Py_TYPE(self);
        PyObject_GC_UnTrack(self);
        Py_TRASHCAN_BEGIN(self, dealloc)
        clear(self);
        type->tp_free(self);
        Py_DECREF(type);
        Py_TRASHCAN_END
    }
};

// Calls `make` with `definition` plus what `Fields` generates (traverse, clear, dealloc, the
// dictionary's entries) and the GC flag.
template <typename Fields, typename Make>
py::object with_gc_definition(const PyType_Spec& definition, Make&& make) {
    detail::FieldListSlots completed =
        detail::with_gc_slots(definition, sizeof(typename Fields::Layout), slot(Fields::traverse), slot(Fields::clear),
                              slot(Fields::dealloc), Fields::declared_dict_offset());
    PyType_Spec with_gc = definition;
    with_gc.flags |= Py_TPFLAGS_HAVE_GC;
    with_gc.slots = completed.slots.data();
    return make(with_gc);
}

// Creates the type from `definition` plus the GC slots of `Fields`, and adds it to the module.
template <typename Fields>
py::object add_type(py::module_ m, const PyType_Spec& definition, py::handle bases = py::handle()) {
    return with_gc_definition<Fields>(definition, [&](const PyType_Spec& full) { return add_type(m, full, bases); });
}

// Creates a type of no module (a helper-layer type) from `definition` plus the GC slots of `Fields`.
template <typename Fields>
py::object new_type(const PyType_Spec& definition) {
    return with_gc_definition<Fields>(definition, [](const PyType_Spec& full) {
        return owned(PyType_FromSpec(const_cast<PyType_Spec*>(&full)));
    });
}

}  // namespace velquor
