// ComponentRoot: the shared argument validation and the dotted class names.
#include "velquor/annotations.hpp"
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

using namespace velquor::literals;

namespace {
using velquor::Import;

// Filled from the kept entries of the import table below.
py::handle abc, validate_arguments, builtin_format;

const Import imports[] = {
    Import::held("typing", "Any"),
    Import::held("typing", "Callable"),
    Import::held("typing", "ClassVar"),
    Import::kept("abc", "ABC", &abc),
    Import::kept("pydantic", "validate_call", &validate_arguments, "_validate_arguments"),
    Import::kept_only("builtins", "format", &builtin_format),
};

// `module.qualname` of `target` (the class called on when None), in backticks unless asked not to.
py::str full_name(py::object cls, py::object target, py::object surround_by_backticks) {
    if (target.is_none()) target = cls;
    // format(x, "") gives the plain text, e.g. module "pkg.mod" and qualname "Outer.Inner" give
    // "pkg.mod.Outer.Inner".
    py::str name = py::str("{}.{}").format(builtin_format(target.attr("__module__"_name), ""),
                                           builtin_format(target.attr("__qualname__"_name), ""));
    // Any truthy argument wraps the name, as in "`pkg.mod.Outer.Inner`".
    if (velquor::truth(surround_by_backticks)) return py::str("`{}`").format(name);
    return name;
}

py::object validation_decorator() {
    py::dict config;
    // Lets pydantic accept parameters annotated with any class, not only types it can validate.
    config["arbitrary_types_allowed"] = true;
    // validate_call with only a config returns a decorator.
    return validate_arguments(py::arg("config") = config);
}

void define_component_root(py::module_ m) {
    // Defined first, since the class annotation of validate_arguments names DecoratorType.
    m.attr("DecoratorType"_name) = velquor::annotation(m, "Callable[[Callable[..., Any]], Callable[..., Any]]");
    py::dict ns;
    ns["__annotations__"] = velquor::annotations(m, {{"validate_arguments", "ClassVar[DecoratorType]"}});
    // abc is the only base.
    velquor::ClassBuilder(m, "ComponentRoot", py::make_tuple(abc), ns)
        .attr("validate_arguments", validation_decorator())
        .classmethod("_full_name", &full_name, py::arg("cls"), py::kw_only(), py::arg("target") = py::none(),
                     py::arg("surround_by_backticks") = true,
                     "The dotted name of a class (this one by default), in backticks unless asked not to.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    // Imports are bound before the class is built, so the names its annotations use exist on the
    // module.
    velquor::bind_imports(m, imports);
    m.doc() = "Base class of the package's public classes.";
    define_component_root(m);
}
