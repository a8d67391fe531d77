#include "velquor/signed_function.hpp"

#include <string>

namespace velquor {

namespace {
// The one piece that must be Python: only a Python function is accepted by the validators, and it
// carries whatever signature is set on it.
constexpr const char* kForwarderSource =
    "def forwarder(impl):\n"
    "    def signed(*args, **kwargs):\n"
    "        return impl(*args, **kwargs)\n"
    "    return signed\n";

py::handle forwarder() {
    static py::handle compiled = keep(python_function(kForwarderSource, "forwarder", py::str("velquor.signed_function")));
    return compiled;
}

py::object signature_of(std::initializer_list<Parameter> parameters, py::object return_annotation,
                        py::dict& annotations) {
    py::module_ inspect = py::module_::import("inspect");
    py::object parameter_class = inspect.attr("Parameter");
    py::object empty = parameter_class.attr("empty");
    py::list built;
    for (const Parameter& p : parameters) {
        py::object default_value = p.default_value ? p.default_value : empty;
        py::object annotation = p.annotation ? p.annotation : empty;
        if (p.annotation) annotations[p.name] = p.annotation;
        built.append(parameter_class(p.name, parameter_class.attr(p.kind), py::arg("default") = default_value,
                                     py::arg("annotation") = annotation));
    }
    if (!return_annotation) return inspect.attr("Signature")(built);
    annotations["return"] = return_annotation;
    return inspect.attr("Signature")(built, py::arg("return_annotation") = return_annotation);
}
}  // namespace

py::object python_function(const char* source, const char* name, py::handle module_name) {
    py::dict scope;
    scope["__name__"] = module_name;
    // Functions made from this scope look their builtins up here: without them a function made
    // while no Python frame runs fails at its first call.
    scope["__builtins__"] = py::module_::import("builtins");
    py::object code = owned(Py_CompileString(source, "<velquor>", Py_file_input));
    owned(PyEval_EvalCode(code.ptr(), scope.ptr(), scope.ptr()));
    return scope[name];
}

py::object signed_function(py::object impl, py::handle module_name, const char* qualname,
                           std::initializer_list<Parameter> parameters, const char* doc,
                           py::object return_annotation) {
    py::object function = forwarder()(impl);
    py::dict annotations;
    function.attr("__signature__") = signature_of(parameters, return_annotation, annotations);
    function.attr("__annotations__") = annotations;
    const std::string qualified(qualname);
    const auto dot = qualified.rfind('.');
    function.attr("__name__") = py::str(dot == std::string::npos ? qualified : qualified.substr(dot + 1));
    function.attr("__qualname__") = py::str(qualified);
    function.attr("__module__") = module_name;
    function.attr("__doc__") = py::str(doc);
    return function;
}

}  // namespace velquor
