// Exact-type argument checks with the package's fixed messages.
#pragma once
#include <initializer_list>
#include <utility>

#include "velquor/common.hpp"

namespace velquor {

// TypeError "Argument '<name>' has incorrect type (expected <expected>, got <type of given>)".
[[noreturn]] void raise_argument_type(const char* name, const char* expected, py::handle given);

// TypeError "Expected <expected>, got <type of given>".
[[noreturn]] void raise_expected(const char* expected, py::handle given);

// `obj` must be exactly a `str` (no subclass, no None).
py::str exact_str(py::handle obj, const char* name);
// Each of several arguments must be exactly a `str`; the first that is not is named.
void exact_strs(std::initializer_list<std::pair<py::handle, const char*>> arguments);
// `obj` must be exactly a `str` or None.
py::object exact_str_or_none(py::handle obj, const char* name);
// `obj` must be exactly of `type`.
void require_exact(py::handle obj, PyTypeObject* type, const char* name);
// `obj` must be exactly of `type`, or None.
void require_exact_or_none(py::handle obj, PyTypeObject* type, const char* name);
// `obj` must be an instance of `type` or of a subclass of it.
void require_instance(py::handle obj, py::handle type, const char* name);

// A value the code got back (not an argument) must be exactly of `type`:
// TypeError "Expected <type>, got <type of value>".
py::object expect_exact(py::object value, PyTypeObject* type);
// A value the code got back (not an argument) must be exactly of `type`, or None:
// TypeError "Expected <type>, got <type of value>".
py::object expect_exact_or_none(py::object value, PyTypeObject* type);
// A value the code got back must be exactly bytes: TypeError "Expected bytes, got <type>".
py::bytes expect_exact_bytes(py::object value);

}  // namespace velquor
