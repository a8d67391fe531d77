// Functions made in C++ that show a Python signature: what validators (pydantic's `validate_call`)
// and `help()` read from a function, which a pybind11 or C function does not carry.
#pragma once
#include <initializer_list>

#include "velquor/annotations.hpp"
#include "velquor/common.hpp"

namespace velquor {

// One parameter of a signature: its kind is one of inspect.Parameter's kind names
// ("POSITIONAL_OR_KEYWORD", "KEYWORD_ONLY", ...); a null `default_value` means no default and an
// empty `annotation` none. Annotations are text evaluated in the defining module's namespace.
struct Parameter {
    const char* name;
    const char* kind = "POSITIONAL_OR_KEYWORD";
    py::object default_value = py::object();
    Annotation annotation = {};
};

// The function `name` defined by the Python `source`, compiled once per call site into a scope of
// its own whose `__name__` is `module_name`. For the few small pieces that must be Python functions
// (validators and class bodies accept nothing else); everything they do is forwarded to C++.
py::object python_function(const char* source, const char* name, py::handle module_name);

// A Python function `wrapper(*args, **kwargs)` that returns `run(*bound, args, kwargs)`: the one
// compiled forwarder, for wrappers that must be Python functions (validators, `functools.wraps`).
py::object forwarding_function(py::handle run, py::tuple bound = py::tuple());

// A Python function of module `m` that forwards every call to `impl` and shows the given name,
// qualified name, documentation, signature and annotations; an empty `return_annotation` declares
// no result type.
py::object signed_function(py::object impl, py::module_ m, const char* qualname,
                           std::initializer_list<Parameter> parameters, const char* doc,
                           Annotation return_annotation = {});

}  // namespace velquor
