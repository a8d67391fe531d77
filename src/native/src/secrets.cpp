#include "velquor/secrets.hpp"

#include "velquor/raising.hpp"

namespace velquor {

void raise_without_the_text(const py::error_already_set& failure) {
    py::object error = failure.value();
    py::object text = error.attr("object");
    const auto start = error.attr("start").cast<Py_ssize_t>();
    const auto end = error.attr("end").cast<Py_ssize_t>();
    py::object blank = PyBytes_Check(text.ptr()) ? py::object(py::bytes("\0", 1)) : py::object(py::str("\0", 1));
    auto repeated = [&](Py_ssize_t times) { return owned(PySequence_Repeat(blank.ptr(), times)); };
    py::object failed = owned(PySequence_GetSlice(text.ptr(), start, end));
    py::object kept = owned(PySequence_Concat(repeated(start).ptr(), failed.ptr()));
    kept = owned(PySequence_Concat(kept.ptr(), repeated(py::len(text) - end).ptr()));
    raise(py::type::of(error)(error.attr("encoding"), kept, start, end, error.attr("reason")));
}

}  // namespace velquor
