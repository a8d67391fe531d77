/*
 * Reads the vectorcall arguments of functions shaped `f(x, /, *, access_key)` and raises
 * TypeErrors worded as Python's own for that signature.
 */
#include "velquor/arguments.hpp"

#include "velquor/argcheck.hpp"
#include "velquor/raising.hpp"

namespace velquor {

PyObject* required_keyword(PyObject* value, const char* function, const char* name) {
    if (value == nullptr)
        raise_formatted(PyExc_TypeError, "%s() missing required keyword-only argument: '%s'", function, name);
    return value;
}

namespace {
bool is_name(PyObject* keyword, const char* name) { return PyUnicode_CompareWithASCIIString(keyword, name) == 0; }

// The value of the keyword `access_key`; any other keyword is refused by name.
PyObject* access_key_keyword(const char* name, PyObject* const* values, PyObject* kwnames) {
    PyObject* access_key = nullptr;
    // kwnames is null when the call passes no keywords.
    const Py_ssize_t count = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, i);
        if (is_name(keyword, "access_key")) {
            access_key = values[i];
        } else if (is_name(keyword, "x")) {
            // Passing the positional-only `x` by keyword gets Python's own message for that case.
            raise_formatted(PyExc_TypeError,
                            "%s() got some positional-only arguments passed as keyword arguments: 'x'", name);
        } else {
            raise_formatted(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", name, keyword);
        }
    }
    return access_key;
}
}  // namespace

KeyedCall parse_keyed_call(const char* name, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    const Py_ssize_t positional = PyVectorcall_NARGS(nargsf);
    // The checks run in Python's order: too many positionals, then bad keywords, then a missing
    // `x`, then a missing key. For example, f(1, 2) gives "f() takes 1 positional argument but 2
    // were given".
    if (positional > 1)
        raise_formatted(PyExc_TypeError, "%s() takes 1 positional argument but %zd were given", name, positional);
    // Keyword values follow the positional ones in `args`.
    PyObject* access_key = access_key_keyword(name, args + positional, kwnames);
    if (positional == 0) raise_formatted(PyExc_TypeError, "%s() missing 1 required positional argument: 'x'", name);
    if (access_key == nullptr)
        raise_formatted(PyExc_TypeError, "%s() missing 1 required keyword-only argument: 'access_key'", name);
    // Only the key's exact type is checked here; its value is not.
    exact_str(access_key, "access_key");
    return {args[0], access_key};
}

}  // namespace velquor
