// Calls from C++ into Python. Each parks its thread should Python end it inside the call at exit
// (thread_exit.hpp), so that no frame of ours unwinds, whichever thread makes it:
//   - pybind11's calls, `f(...)` and `obj.attr("name"_name)(...)` (and with them `str.format`, the
//     `with` and `try ... finally` blocks of context.hpp), through the specialisations at the end;
//   - pybind11's attribute and item accessors, `obj.attr(...)` and `obj[key]` read or assigned: a
//     property, a `__getitem__` or a driver's setting may run Python code or wait without the GIL;
//   - calls on the C API: python_call, python_vectorcall and python_vectorcall_method, in place of
//     PyObject_Call, PyObject_Vectorcall and PyObject_VectorcallMethod;
//   - imports: import_module, in place of py::module_::import and PyImport_ImportModule.
// A module never calls Python another way.
//
// common.hpp includes this header right after pybind11's, so that every unit sees the
// specialisations before its first call. They replace members of pybind11's internal
// `unpacking_collector` and `accessor`, as pybind11 3.1.0 has them (the version pinned in
// constraints.txt and pyproject.toml): check them before moving the pin.
#pragma once
#include <cstddef>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "velquor/thread_exit.hpp"

static_assert(PYBIND11_VERSION_MAJOR == 3 && PYBIND11_VERSION_MINOR == 1 && PYBIND11_VERSION_PATCH == 0,
              "calls.hpp relies on the internals of pybind11 3.1.0");

namespace velquor {

// `callable(*args, **kwargs)`: a new reference, or nullptr with the error set.
inline PyObject* python_call(PyObject* callable, PyObject* args, PyObject* kwargs) {
    return parking_at_exit([&] { return PyObject_Call(callable, args, kwargs); });
}

// PyObject_Vectorcall's call: a new reference, or nullptr with the error set.
inline PyObject* python_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return parking_at_exit([&] { return PyObject_Vectorcall(callable, args, nargsf, kwnames); });
}

// PyObject_VectorcallMethod's call (`args[0]` is the object): a new reference, or nullptr with the
// error set.
inline PyObject* python_vectorcall_method(PyObject* name, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return parking_at_exit([&] { return PyObject_VectorcallMethod(name, args, nargsf, kwnames); });
}

// `import name`: the module (a first import runs the module's code).
inline pybind11::module_ import_module(const char* name) {
    PyObject* module = parking_at_exit([name] { return PyImport_ImportModule(name); });
    if (module == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::module_>(module);
}

// An access on the C API that gives a new reference, or nullptr with the error set, as an object.
template <typename Access>
pybind11::object accessed(Access&& access) {
    PyObject* result = parking_at_exit(std::forward<Access>(access));
    if (result == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(result);
}

// An assignment on the C API that gives 0, or -1 with the error set.
template <typename Assign>
void assigned(Assign&& assign) {
    if (parking_at_exit(std::forward<Assign>(assign)) != 0) throw pybind11::error_already_set();
}

// The call of pybind11's argument collector, made by the specialisation below.
inline pybind11::object call_collected(PyObject* callable, PyObject* const* slots, size_t count, const pybind11::tuple& names) {
    // The collector keeps a free slot before the arguments, which the callee may use.
    const size_t positional = count - 1 - (names ? names.size() : 0);
    PyObject* result = python_vectorcall(callable, slots + 1, positional | PY_VECTORCALL_ARGUMENTS_OFFSET, names.ptr());
    if (result == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(result);
}

}  // namespace velquor

// Every pybind11 call ends in `unpacking_collector<policy>::call`, whatever the return-value policy.
#define VELQUOR_PARKING_COLLECTOR_CALL(policy)                                                          \
    template <>                                                                                         \
    inline object unpacking_collector<return_value_policy::policy>::call(PyObject* callable) const { \
        return velquor::call_collected(callable, m_args.data(), m_args.size(), m_names);                \
    }

namespace pybind11::detail {
VELQUOR_PARKING_COLLECTOR_CALL(automatic)
VELQUOR_PARKING_COLLECTOR_CALL(automatic_reference)
VELQUOR_PARKING_COLLECTOR_CALL(take_ownership)
VELQUOR_PARKING_COLLECTOR_CALL(copy)
VELQUOR_PARKING_COLLECTOR_CALL(move)
VELQUOR_PARKING_COLLECTOR_CALL(reference)
VELQUOR_PARKING_COLLECTOR_CALL(reference_internal)
}  // namespace pybind11::detail

#undef VELQUOR_PARKING_COLLECTOR_CALL

// An accessor's read (kept in its cache, as pybind11 keeps it) and its assignment.
#define VELQUOR_PARKING_ACCESSOR(policy, read, write)                                                    \
    template <>                                                                                          \
    inline object& accessor<accessor_policies::policy>::get_cache() const {                              \
        if (!cache) cache = velquor::accessed([&] { return read; });                                     \
        return cache;                                                                                    \
    }                                                                                                    \
    template <>                                                                                          \
    template <typename T>                                                                                \
    enable_if_t<!std::is_same<accessor<accessor_policies::policy>, remove_reference_t<T>>::value>       \
    accessor<accessor_policies::policy>::operator=(T&& assigned_value) && {                             \
        auto&& value = object_or_cast(std::forward<T>(assigned_value));                                  \
        velquor::assigned([&] { return write; });                                                        \
    }

namespace pybind11::detail {
VELQUOR_PARKING_ACCESSOR(obj_attr, PyObject_GetAttr(obj.ptr(), key.ptr()), PyObject_SetAttr(obj.ptr(), key.ptr(), value.ptr()))
VELQUOR_PARKING_ACCESSOR(str_attr, PyObject_GetAttrString(obj.ptr(), key), PyObject_SetAttrString(obj.ptr(), key, value.ptr()))
VELQUOR_PARKING_ACCESSOR(generic_item, PyObject_GetItem(obj.ptr(), key.ptr()), PyObject_SetItem(obj.ptr(), key.ptr(), value.ptr()))
}  // namespace pybind11::detail

#undef VELQUOR_PARKING_ACCESSOR
