// ComponentRoot: the shared argument validation and the dotted class names.
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;

// `module.qualname` of `target` (the class called on when None), in backticks unless asked not to.
py::str full_name(py::object cls, py::object target, py::object surround_by_backticks) {
    if (target.is_none()) target = cls;
    py::object format = py::module_::import("builtins").attr("format");
    py::str name = py::str("{}.{}").format(format(target.attr("__module__"), ""),
                                           format(target.attr("__qualname__"), ""));
    if (velquor::truth(surround_by_backticks)) return py::str("`{}`").format(name);
    return name;
}

py::object validation_decorator(py::module_ m) {
    py::dict config;
    config["arbitrary_types_allowed"] = true;
    return m.attr("_validate_arguments")(py::arg("config") = config);
}

void import_names(py::module_ m) {
    py::module_ typing = py::module_::import("typing");
    for (const char* name : {"Any", "Callable", "ClassVar"}) m.attr(name) = typing.attr(name);
    m.attr("ABC") = py::module_::import("abc").attr("ABC");
    m.attr("_validate_arguments") = py::module_::import("pydantic").attr("validate_call");
}

void define_types(py::module_ m) {
    py::object any_callable = m.attr("Callable")[py::make_tuple(py::ellipsis(), m.attr("Any"))];
    m.attr("DecoratorType") = m.attr("Callable")[py::make_tuple(py::make_tuple(any_callable), any_callable)];
}

void define_component_root(py::module_ m) {
    py::dict annotations;
    annotations["validate_arguments"] = m.attr("ClassVar")[m.attr("DecoratorType")];
    py::dict ns;
    ns["__annotations__"] = annotations;
    velquor::ClassBuilder(m, "ComponentRoot", py::make_tuple(m.attr("ABC")), ns)
        .attr("validate_arguments", validation_decorator(m))
        .classmethod("_full_name", &full_name, py::arg("cls"), py::kw_only(), py::arg("target") = py::none(),
                     py::arg("surround_by_backticks") = true,
                     "The dotted name of a class (this one by default), in backticks unless asked not to.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Base class of the package's public classes.";
    import_names(m);
    define_types(m);
    define_component_root(m);
}
