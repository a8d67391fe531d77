/*
 * Builds Python classes from C++ through the metaclass that `types.prepare_class` picks, and binds
 * each class into its module under its name. Further chained calls add properties, attributes,
 * refusal of pickling and `typing.final`, each returning the builder. Constants are written with
 * `typing` qualifier annotations, either into a class namespace or into a module's dictionary.
 */
#include "velquor/pyclass.hpp"

#include <cstring>
#include <string>

#include "velquor/pickling.hpp"
#include "velquor/signed_function.hpp"

namespace velquor {

ClassBuilder::ClassBuilder(py::module_ scope, const char* name, py::tuple bases, py::dict namespace_) {
    namespace_["__module__"] = scope.attr("__name__"_name);
    namespace_["__qualname__"] = name;
    // types.new_class picks the most derived metaclass (ABCMeta for ABC bases) and runs __prepare__.
    py::object types = py::module_::import("types");
    py::object prepared = types.attr("prepare_class"_name)(name, bases);
    py::object metaclass = prepared[py::int_(0)];
    py::dict ns = prepared[py::int_(1)];
    // The caller's entries are copied into the namespace that `__prepare__` returned, so a
    // metaclass's own mapping keeps its behaviour.
    for (auto item : namespace_) ns[item.first] = item.second;
    cls_ = metaclass(name, bases, ns);
    scope.attr(name) = cls_;
    scope_ = scope;
    name_ = name;
}

ClassBuilder ClassBuilder::adopt(py::module_ scope, py::object cls) {
    ClassBuilder builder;
    builder.name_ = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_name;
    // Keeps only the part after the last dot, e.g. pkg.mod.Thing gives Thing.
    if (const char* dot = std::strrchr(builder.name_, '.')) builder.name_ = dot + 1;
    builder.cls_ = std::move(cls);
    builder.scope_ = std::move(scope);
    return builder;
}

const char* ClassBuilder::function_name(const char* name) const {
    // Constructor-like methods are named after the class, so `__init__` of Thing reports itself as
    // Thing.
    const bool constructor_like = std::strcmp(name, "__init__") == 0 || std::strcmp(name, "__setstate__") == 0;
    return constructor_like ? name_ : name;
}

ClassBuilder& ClassBuilder::signed_property(const char* name, py::object getter, const Annotation& returns,
                                            const char* doc) {
    const std::string qualname = std::string(name_) + "." + name;
    py::object fget = signed_function(std::move(getter), scope_, qualname.c_str(), {{"self"}}, doc, returns);
    // Read-only: the setter and the deleter are None, and the docstring is repeated on the
    // property.
    cls_.attr(name) = py::module_::import("builtins").attr("property"_name)(fget, py::none(), py::none(), doc);
    return *this;
}

ClassBuilder& ClassBuilder::attr(const char* name, py::object value) {
    cls_.attr(name) = std::move(value);
    return *this;
}

ClassBuilder& ClassBuilder::not_picklable() {
    refuse_pickling(cls_);
    return *this;
}

ClassBuilder& ClassBuilder::final() {
    cls_ = mark_final(cls_);
    // The decorator's result is stored back in both the builder and the module, so both hold the
    // same object.
    scope_.attr(name_) = cls_;
    return *this;
}

py::object mark_final(py::object cls) { return py::module_::import("typing").attr("final"_name)(cls); }

py::object class_method(py::handle function) { return owned(PyClassMethod_New(function.ptr())); }

py::object super_of(py::handle cls, py::handle self) { return type_handle(PySuper_Type)(cls, self); }

py::dict class_constants(py::module_ m, std::initializer_list<ClassConstant> constants, py::dict namespace_) {
    static py::handle typing = keep(py::module_::import("typing"));
    // An existing `__annotations__` dict is extended rather than replaced.
    if (!namespace_.contains("__annotations__")) namespace_["__annotations__"] = py::dict();
    py::object annotations = namespace_["__annotations__"];
    for (const ClassConstant& constant : constants) {
        // Builds typing.<qualifier>[type], e.g. qualifier Final with the str type gives
        // typing.Final[str].
        annotations[constant.name] = typing.attr(constant.qualifier)[constant.type.in(m)];
        namespace_[constant.name] = constant.value;
    }
    return namespace_;
}

void module_constants(py::module_ m, std::initializer_list<ClassConstant> constants) {
    class_constants(m, constants, m.attr("__dict__"_name));
}

}  // namespace velquor
