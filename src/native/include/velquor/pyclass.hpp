// Classes whose bases are Python classes (exceptions with ABC, logging.Handler, list, widgets...),
// made from C++ functions with the right __module__ and __qualname__.
#pragma once
#include <initializer_list>
#include <utility>

#include "velquor/annotations.hpp"
#include "velquor/common.hpp"

namespace velquor {

// `super(cls, self)`: the next class after `cls` in the instance's method order.
py::object super_of(py::handle cls, py::handle self);

// `classmethod(function)`.
py::object class_method(py::handle function);

// The `functools.cached_property` behaviour (computed at the first read, then kept in the
// instance's `__dict__` under `name`, which later reads find first), made safe for threads: when
// several threads read it first at once, one computes and the others wait for its value. Instances
// that share one `__dict__` share the value and its computation. An error is not kept: the next
// read computes again.
py::object cached_once_property(py::object getter, const char* name, const char* doc);

class ClassBuilder {
public:
    // Creates the class at once, through the metaclass its bases call for, and adds it to `scope`.
    ClassBuilder(py::module_ scope, const char* name, py::tuple bases, py::dict namespace_ = py::dict());

    // Adds members to a class made elsewhere (an extension type made from a PyType_Spec).
    static ClassBuilder adopt(py::module_ scope, py::object cls);

    // An instance method: `f` takes the instance first.
    template <typename F, typename... Extra>
    ClassBuilder& method(const char* name, F&& f, const Extra&... extra) {
        py::cpp_function fn(std::forward<F>(f), py::name(function_name(name)), py::is_method(cls_), extra...);
        cls_.attr(name) = fn;
        return *this;
    }

    // A class method: `f` takes the class first.
    template <typename F, typename... Extra>
    ClassBuilder& classmethod(const char* name, F&& f, const Extra&... extra) {
        py::cpp_function fn(std::forward<F>(f), py::name(name), py::scope(cls_), extra...);
        cls_.attr(name) = class_method(fn);
        return *this;
    }

    template <typename F, typename... Extra>
    ClassBuilder& staticmethod(const char* name, F&& f, const Extra&... extra) {
        py::cpp_function fn(std::forward<F>(f), py::name(name), py::scope(cls_), extra...);
        cls_.attr(name) = py::staticmethod(fn);
        return *this;
    }

    // A read-only property: `getter` takes the instance.
    template <typename F>
    ClassBuilder& property(const char* name, F&& getter, const char* doc = "") {
        py::cpp_function fget(std::forward<F>(getter), py::name(name), py::scope(cls_));
        cls_.attr(name) = py::module_::import("builtins").attr("property"_name)(fget, py::none(), py::none(), doc);
        return *this;
    }

    // A read-only property whose getter shows the Python signature `(self) -> <returns>` (text
    // evaluated in the module's namespace), for help and type checkers: a pybind11 getter would show
    // its C++ result type, or `object`.
    template <typename F>
    ClassBuilder& typed_property(const char* name, F&& getter, const Annotation& returns, const char* doc) {
        return signed_property(name, py::cpp_function(std::forward<F>(getter)), returns, doc);
    }

    // A property that can be set: `getter` takes the instance, `setter` the instance and the value.
    template <typename F, typename S>
    ClassBuilder& property(const char* name, F&& getter, S&& setter, const char* doc) {
        py::cpp_function fget(std::forward<F>(getter), py::name(name), py::scope(cls_));
        py::cpp_function fset(std::forward<S>(setter), py::name(name), py::scope(cls_));
        cls_.attr(name) = py::module_::import("builtins").attr("property"_name)(fget, fset, py::none(), doc);
        return *this;
    }

    // A property computed at its first read and then kept in the instance's dictionary.
    template <typename F>
    ClassBuilder& cached_property(const char* name, F&& getter, const char* doc = "") {
        py::cpp_function fget(std::forward<F>(getter), py::name(name), py::scope(cls_));
        cls_.attr(name) = cached_once_property(fget, name, doc);
        return *this;
    }

    ClassBuilder& attr(const char* name, py::object value);

    // Refuses pickling and copying with the fixed text.
    ClassBuilder& not_picklable();

    // The `typing.final` marker: no run-time effect, read by type checkers.
    ClassBuilder& final();

    py::object get() const { return cls_; }

private:
    ClassBuilder() = default;

    // pybind11 takes any function named __init__ or __setstate__ for a constructor of its own
    // instances and would treat ours as such; those get the class's name instead.
    const char* function_name(const char* name) const;

    ClassBuilder& signed_property(const char* name, py::object getter, const Annotation& returns, const char* doc);

    py::object cls_;
    py::module_ scope_;
    const char* name_ = nullptr;
};

// The `typing.final` marker on any class.
py::object mark_final(py::object cls);

// A class constant declared for type checkers: `name: typing.<qualifier>[type] = value`; `type` is
// text evaluated in the declaring module's namespace, or a type object.
struct ClassConstant {
    const char* name;
    const char* qualifier;  // a typing qualifier: "Final" or "ClassVar"
    Annotation type;
    py::object value;
};

// `namespace_` (for ClassBuilder) of a class of `m`, with `constants` set and their declarations
// added to its `__annotations__`, which is made when it has none.
py::dict class_constants(py::module_ m, std::initializer_list<ClassConstant> constants,
                         py::dict namespace_ = py::dict());

// The same declarations at module level: each constant set on `m` and declared in the module's
// `__annotations__`, beside what is declared there already.
void module_constants(py::module_ m, std::initializer_list<ClassConstant> constants);

}  // namespace velquor
