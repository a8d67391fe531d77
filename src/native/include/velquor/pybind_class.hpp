// pybind11 classes whose instances nobody reaches in a state their constructor did not make.
//
// pybind11 lets Python hold an instance whose constructor never ran: a bare `cls.__new__(cls)`, or
// a subclass whose `__init__` uses the instance before the base constructor has run. A method
// called on it would get uninitialised memory for its C++ object (pybind11 allocates that memory
// on first use, without constructing it). Every pybind11 class of the package is declared through
// this header, which closes that door:
//
//     auto cls = velquor::define_class<PemAssembler>(m, "PemAssembler", "Doc.");     // public
//     velquor::define_internal_class<CaCerts>(m, "_CaCerts", "Doc.");               // made by C++ only
//     void build(velquor::Self<PemAssembler> self) { self.attr("_build"_name)(); self.get().use_cached_file; }
//
// Any use of an instance that is not constructed then raises TypeError, as does a method handed a
// `self` of another class.
//
// This relies on an internal of pybind11, the `operator_new` hook of its type records, as pybind11
// 3.1.0 has it (the version pinned in constraints.txt and pyproject.toml): pybind_class.cpp does not
// compile against another version, and the test of the pinned internals fails if the hook stops
// doing this job. Check both before moving the pin.
#pragma once
#include <typeinfo>

#include "velquor/common.hpp"

namespace velquor {

namespace detail {
// TypeError: an instance of `cls` is used before its constructor ran.
[[noreturn]] void raise_unconstructed(const std::type_info& cls);
// Makes every later use of an unconstructed instance of `cls` raise instead of seeing raw memory.
void refuse_unconstructed_use(const std::type_info& cls, void* (*allocate)(size_t));
// Nothing in Python can create an instance of `cls`: calling it and `cls.__new__(cls)` both raise.
void forbid_instantiation(py::handle cls);
// TypeError naming `expected` unless `self` is an instance of it (or of a subclass).
void require_self_of(py::handle self, py::handle expected);

// pybind11 allocates an instance's C++ memory on first use when no constructor has run yet; this
// stands in for that allocation and refuses it.
template <typename T>
void* unconstructed_allocation(size_t) {
    raise_unconstructed(typeid(T));
}
}  // namespace detail

// A pybind11 class of the package, added to `scope`: only constructed instances can be used.
template <typename T, typename... Extra>
py::class_<T> define_class(py::handle scope, const char* name, const char* doc, const Extra&... extra) {
    py::class_<T> cls(scope, name, doc, extra...);
    detail::refuse_unconstructed_use(typeid(T), &detail::unconstructed_allocation<T>);
    return cls;
}

// A class whose instances only C++ makes: Python can neither create one nor subclass it.
template <typename T, typename... Extra>
py::class_<T> define_internal_class(py::handle scope, const char* name, const char* doc, const Extra&... extra) {
    py::class_<T> cls = define_class<T>(scope, name, doc, py::is_final(), extra...);
    detail::forbid_instantiation(cls);
    return cls;
}

// A method's `self`, checked on the way in: a method declared with a first parameter of this type
// raises TypeError for an object of another class (pybind11 would say "Unable to cast"). It is the
// Python object; `get()` is its C++ object, TypeError for an instance whose constructor has not run.
template <typename T>
class Self {
public:
    Self() = default;
    explicit Self(py::handle self) : self_(self) { detail::require_self_of(self, py::type::handle_of<T>()); }
    operator py::handle() const { return self_; }
    py::object attr(py::handle name) const { return self_.attr(name); }
    T& get() const { return self_.cast<T&>(); }

private:
    py::handle self_;
};

}  // namespace velquor

namespace pybind11::detail {
template <typename T>
struct type_caster<velquor::Self<T>> {
    PYBIND11_TYPE_CASTER(velquor::Self<T>, make_caster<T>::name);
    bool load(handle src, bool) {
        value = velquor::Self<T>(src);
        return true;
    }
    static handle cast(const velquor::Self<T>& self, return_value_policy, handle) {
        return handle(self).inc_ref();
    }
};
}  // namespace pybind11::detail
