/*
 * Builds Python functions that forward to C++ callables yet carry an `inspect.Signature` and
 * annotations. A small Python forwarder is compiled once. `signed_function` binds `call_with` and
 * the implementation into it, so a call runs wrapper, then call_with, then impl, passing the
 * original args tuple and kwargs dict. Signatures and annotations come from Parameter and
 * Annotation values resolved in the given module.
 */
#include "velquor/signed_function.hpp"

#include <string>

namespace velquor {

namespace {
// The one piece that must be Python: only a Python function is accepted by the validators, and it
// carries whatever signature is set on it.
constexpr const char* kForwarderSource =
    "def forwarder(run, *bound):\n"
    "    def wrapper(*args, **kwargs):\n"
    "        return run(*bound, args, kwargs)\n"
    "    return wrapper\n";

py::handle forwarder() {
    // Compiled on first use and kept for the process, so every later call reuses the same function
    // object.
    static py::handle compiled = keep(python_function(kForwarderSource, "forwarder", py::str("velquor.forwarder")));
    return compiled;
}

// `impl(*args, **kwargs)`, as the forwarder hands a signed function's call on.
py::object call_with(py::object impl, py::tuple args, py::object kwargs) {
    // kwargs is the wrapper's own dict, possibly empty, and is passed straight through as the
    // keyword mapping.
    return owned(PyObject_Call(impl.ptr(), args.ptr(), kwargs.ptr()));
}

py::handle call_with_function() {
    static py::handle function = keep(py::cpp_function(&call_with, py::name("call_with")));
    return function;
}

py::object signature_of(py::module_ m, std::initializer_list<Parameter> parameters, const Annotation& returned,
                        py::dict& annotations) {
    py::module_ inspect = py::module_::import("inspect");
    py::object parameter_class = inspect.attr("Parameter"_name);
    py::object empty = parameter_class.attr("empty"_name);
    py::list built;
    for (const Parameter& p : parameters) {
        // Missing defaults and annotations become `inspect.Parameter.empty`, which inspect reads
        // as "none given".
        py::object default_value = p.default_value ? p.default_value : empty;
        py::object annotation = p.annotation ? p.annotation.in(m) : empty;
        // Only the annotations that were given go into `__annotations__`, as a plain def would
        // record them.
        if (p.annotation) annotations[p.name] = annotation;
        built.append(parameter_class(p.name, parameter_class.attr(p.kind), py::arg("default") = default_value,
                                     py::arg("annotation") = annotation));
    }
    // Without a return annotation the Signature keeps its empty default, and no "return" key is
    // added.
    if (!returned) return inspect.attr("Signature"_name)(built);
    py::object return_annotation = returned.in(m);
    annotations["return"] = return_annotation;
    return inspect.attr("Signature"_name)(built, py::arg("return_annotation") = return_annotation);
}
}  // namespace

py::object python_function(const char* source, const char* name, py::handle module_name) {
    py::dict scope;
    scope["__name__"] = module_name;
    // Functions made from this scope look their builtins up here: without them a function made
    // while no Python frame runs fails at its first call.
    scope["__builtins__"] = py::module_::import("builtins");
    py::object code = owned(Py_CompileString(source, "<velquor>", Py_file_input));
    // Globals and locals are the same dict, so the defined function lands in `scope` under its
    // name.
    owned(PyEval_EvalCode(code.ptr(), scope.ptr(), scope.ptr()));
    return scope[name];
}

py::object forwarding_function(py::handle run, py::tuple bound) {
    py::tuple arguments(1 + bound.size());
    arguments[0] = run;
    // The arguments are run followed by each bound value, e.g. bound (impl,) gives forwarder(run,
    // impl).
    for (size_t i = 0; i < bound.size(); ++i) arguments[i + 1] = bound[i];
    return owned(PyObject_Call(forwarder().ptr(), arguments.ptr(), nullptr));
}

py::object signed_function(py::object impl, py::module_ m, const char* qualname,
                           std::initializer_list<Parameter> parameters, const char* doc,
                           Annotation return_annotation) {
    // call_with is the run and impl the one bound value, so wrapper(*a, **k) becomes
    // call_with(impl, a, k).
    py::object function = forwarding_function(call_with_function(), py::make_tuple(impl));
    py::dict annotations;
    function.attr("__signature__"_name) = signature_of(m, parameters, return_annotation, annotations);
    function.attr("__annotations__"_name) = annotations;
    const std::string qualified(qualname);
    const auto dot = qualified.rfind('.');
    // `__name__` is the part after the last dot, e.g. Thing.value gives value, while
    // `__qualname__` keeps the whole.
    function.attr("__name__"_name) = py::str(dot == std::string::npos ? qualified : qualified.substr(dot + 1));
    function.attr("__qualname__"_name) = py::str(qualified);
    function.attr("__module__"_name) = m.attr("__name__"_name);
    function.attr("__doc__"_name) = py::str(doc);
    return function;
}

}  // namespace velquor
