#include "velquor/exttype.hpp"

#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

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
namespace {
// The dictionary's entries come from the field list alone, so that no type writes them by hand.
void refuse_dict_entry(const PyType_Spec& definition, const char* name) {
    if (std::strcmp(name, "__dict__") == 0 || std::strcmp(name, "__dictoffset__") == 0)
        throw std::logic_error(std::string(definition.name) + ": the instance dictionary comes from the field list");
}

// The type's members followed by `__dictoffset__`, which tells the type where its dictionary lives.
std::vector<PyMemberDef> members_with_dict_offset(const PyType_Spec& definition, const PyMemberDef* own,
                                                  Py_ssize_t dict_offset) {
    std::vector<PyMemberDef> members;
    for (; own != nullptr && own->name != nullptr; ++own) {
        refuse_dict_entry(definition, own->name);
        members.push_back(*own);
    }
    members.push_back({"__dictoffset__", T_PYSSIZET, dict_offset, READONLY, nullptr});
    members.push_back({nullptr, 0, 0, 0, nullptr});
    return members;
}

// Read-only: the dictionary is made on first access and never replaced.
PyGetSetDef dict_only[] = {
    {"__dict__", PyObject_GenericGetDict, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A type points at its attribute table for as long as it lives, which is the life of the
// process: a table merged with `__dict__` is kept for good.
PyGetSetDef* getset_with_dict(const PyType_Spec& definition, const PyGetSetDef* own) {
    if (own == nullptr) return dict_only;
    auto* merged = new std::vector<PyGetSetDef>();
    for (; own->name != nullptr; ++own) {
        refuse_dict_entry(definition, own->name);
        merged->push_back(*own);
    }
    merged->insert(merged->end(), std::begin(dict_only), std::end(dict_only));
    return merged->data();
}
}  // namespace

FieldListSlots with_gc_slots(const PyType_Spec& definition, std::size_t layout_size, void* traverse, void* clear,
                             void* dealloc, Py_ssize_t dict_offset) {
    if (static_cast<std::size_t>(definition.basicsize) != layout_size)
        throw std::logic_error(std::string(definition.name) +
                               ": the type's instance size is not its field list's layout");
    FieldListSlots completed;
    const PyMemberDef* own_members = nullptr;
    const PyGetSetDef* own_getset = nullptr;
    for (const PyType_Slot* own = definition.slots; own->slot != 0; ++own) {
        if (own->slot == Py_tp_traverse || own->slot == Py_tp_clear || own->slot == Py_tp_dealloc)
            throw std::logic_error(std::string(definition.name) + ": GC slots come from the field list");
        if (dict_offset > 0 && own->slot == Py_tp_members)
            own_members = static_cast<const PyMemberDef*>(own->pfunc);
        else if (dict_offset > 0 && own->slot == Py_tp_getset)
            own_getset = static_cast<const PyGetSetDef*>(own->pfunc);
        else
            completed.slots.push_back(*own);
    }
    completed.slots.push_back({Py_tp_traverse, traverse});
    completed.slots.push_back({Py_tp_clear, clear});
    completed.slots.push_back({Py_tp_dealloc, dealloc});
    if (dict_offset > 0) {
        completed.members = members_with_dict_offset(definition, own_members, dict_offset);
        completed.slots.push_back({Py_tp_members, completed.members.data()});
        completed.slots.push_back({Py_tp_getset, getset_with_dict(definition, own_getset)});
    }
    completed.slots.push_back({0, nullptr});
    return completed;
}
}  // namespace detail

}  // namespace velquor
