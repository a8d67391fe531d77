#include "velquor/arguments.hpp"

#include "velquor/raising.hpp"

namespace velquor {

PyObject* required_keyword(PyObject* value, const char* function, const char* name) {
    if (value == nullptr)
        raise_formatted(PyExc_TypeError, "%s() missing required keyword-only argument: '%s'", function, name);
    return value;
}

}  // namespace velquor
