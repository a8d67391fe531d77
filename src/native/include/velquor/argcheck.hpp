// Exact-type argument checks with the package's fixed messages.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

// TypeError "Argument '<name>' has incorrect type (expected <expected>, got <type of given>)".
[[noreturn]] void raise_argument_type(const char* name, const char* expected, py::handle given);

// TypeError "Expected <expected>, got <type of given>".
[[noreturn]] void raise_expected(const char* expected, py::handle given);

// `obj` must be exactly a `str` (no subclass, no None).
py::str exact_str(py::handle obj, const char* name);
// `obj` must be exactly a `str` or None.
py::object exact_str_or_none(py::handle obj, const char* name);
// `obj` must be exactly of `type`.
void require_exact(py::handle obj, PyTypeObject* type, const char* name);
// `obj` must be exactly of `type`, or None.
void require_exact_or_none(py::handle obj, PyTypeObject* type, const char* name);
// `obj` must be an instance of `type` or of a subclass of it.
void require_instance(py::handle obj, py::handle type, const char* name);

// A value the code got back (not an argument) must be exactly of `type`, or None:
// TypeError "Expected <type>, got <type of value>".
py::object expect_exact_or_none(py::object value, PyTypeObject* type);

}  // namespace velquor
