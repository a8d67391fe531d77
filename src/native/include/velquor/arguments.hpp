// Argument parsing with Python's own messages for a wrong call, which name arguments and never show
// their values. Functions that take a secret parse this way rather than through pybind11, whose
// "Invoked with: ..." message would show the values. Two call forms:
//   - C slots and C methods (tp_new, tp_init, METH_VARARGS | METH_KEYWORDS):
//         auto [message, access_key] = velquor::parse_arguments(args, kwargs, "OO:encrypt", {"message", "access_key"});
//   - vectorcalls of `name(x, /, *, access_key)` (METH_FASTCALL | METH_KEYWORDS), the internal entry
//     points that take the values to work on and the internal access key:
//         velquor::KeyedCall call = velquor::parse_keyed_call("func_wrapper", args, nargsf, kwnames);
#pragma once
#include <array>
#include <cstddef>
#include <utility>

#include "velquor/common.hpp"

namespace velquor {

// Binds `args` and `kwargs` as PyArg_ParseTupleAndKeywords does with `format` ("OO:name",
// "O|O:name", "|$O:name"): one name per 'O', in order. An optional argument not given is nullptr.
// A wrong call raises Python's TypeError for it.
template <std::size_t N>
std::array<PyObject*, N> parse_arguments(PyObject* args, PyObject* kwargs, const char* format,
                                         const char* const (&names)[N]) {
    std::array<const char*, N + 1> keywords{};  // null-terminated, as the parser wants them
    for (std::size_t i = 0; i < N; ++i) keywords[i] = names[i];
    std::array<PyObject*, N> values{};
    const int parsed = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords.data()), &values[I]...);
    }(std::make_index_sequence<N>{});
    if (!parsed) throw py::error_already_set();
    return values;
}

// A keyword-only argument without a default must have been given: TypeError
// "<function>() missing required keyword-only argument: '<name>'" otherwise.
PyObject* required_keyword(PyObject* value, const char* function, const char* name);

struct KeyedCall {
    py::handle x;
    py::handle access_key;  // exactly a str, not yet compared with the internal key
};

// Binds a vectorcall of `name(x, /, *, access_key)`; an `access_key` that is not exactly a str is
// the TypeError naming it.
KeyedCall parse_keyed_call(const char* name, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);

}  // namespace velquor
