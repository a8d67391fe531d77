#include "velquor/exttype.hpp"

#include <cstring>
#include <stdexcept>

namespace velquor {

py::object add_type(py::module_ m, const PyType_Spec& definition, py::handle bases) {
    // The C API takes a mutable type definition but only reads it.
    PyType_Spec* readable = const_cast<PyType_Spec*>(&definition);
    py::object type = owned(PyType_FromModuleAndSpec(m.ptr(), readable, bases ? bases.ptr() : nullptr));
    const char* dot = std::strrchr(definition.name, '.');
    m.add_object(dot ? dot + 1 : definition.name, type);
    return type;
}

namespace detail {
std::vector<PyType_Slot> with_gc_slots(const PyType_Spec& definition, std::size_t layout_size, void* traverse,
                                       void* clear, void* dealloc) {
    if (static_cast<std::size_t>(definition.basicsize) != layout_size)
        throw std::logic_error(std::string(definition.name) +
                               ": the type's instance size is not its field list's layout");
    std::vector<PyType_Slot> slots;
    for (const PyType_Slot* own = definition.slots; own->slot != 0; ++own) {
        if (own->slot == Py_tp_traverse || own->slot == Py_tp_clear || own->slot == Py_tp_dealloc)
            throw std::logic_error(std::string(definition.name) + ": GC slots come from the field list");
        slots.push_back(*own);
    }
    slots.push_back({Py_tp_traverse, traverse});
    slots.push_back({Py_tp_clear, clear});
    slots.push_back({Py_tp_dealloc, dealloc});
    slots.push_back({0, nullptr});
    return slots;
}
}  // namespace detail

}  // namespace velquor
