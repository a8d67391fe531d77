// Calls of the form `name(x, /, *, access_key)`: internal entry points that take the values to
// work on and the internal access key. They bind their own arguments, so that no argument error
// can show the key: the messages name arguments, never their values.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

struct KeyedCall {
    py::handle x;
    py::handle access_key;  // exactly a str, not yet compared with the internal key
};

// Binds a vectorcall (METH_FASTCALL | METH_KEYWORDS) of `name(x, /, *, access_key)` with Python's
// messages for a wrong call; an `access_key` that is not exactly a str is the TypeError naming it.
KeyedCall parse_keyed_call(const char* name, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);

}  // namespace velquor
