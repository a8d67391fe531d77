// Functions made in C++ that show a Python signature: what validators (pydantic's `validate_call`)
// and `help()` read from a function, which a pybind11 or C function does not carry.
#pragma once
#include <initializer_list>

#include "velquor/common.hpp"

namespace velquor {

// One parameter of a signature: its kind is one of inspect.Parameter's kind names
// ("POSITIONAL_OR_KEYWORD", "KEYWORD_ONLY", ...); a null `default_value` means no default and a
// null `annotation` none.
struct Parameter {
    const char* name;
    const char* kind = "POSITIONAL_OR_KEYWORD";
    py::object default_value = py::object();
    py::object annotation = py::object();
};

// The function `name` defined by the Python `source`, compiled once per call site into a scope of
// its own whose `__name__` is `module_name`. For the few small pieces that must be Python functions
// (validators and class bodies accept nothing else); everything they do is forwarded to C++.
py::object python_function(const char* source, const char* name, py::handle module_name);

// A Python function that forwards every call to `impl` and shows the given name, qualified name,
// module, documentation, signature and annotations; a null `return_annotation` declares no result type.
py::object signed_function(py::object impl, py::handle module_name, const char* qualname,
                           std::initializer_list<Parameter> parameters, const char* doc,
                           py::object return_annotation = py::object());

}  // namespace velquor
