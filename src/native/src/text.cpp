/*
 * Thin wrappers over the CPython text and bytes API: views of a str's UTF-8 data or a bytes
 * buffer, UTF-8 decoding, substring, prefix, suffix and equality tests against C strings, and
 * joining of byte pieces. The views borrow the object's own buffer, so each stays valid only while
 * that object lives.
 */
#include "velquor/text.hpp"

#include <string>

namespace velquor {

std::string_view utf8(py::handle s) {
    Py_ssize_t size = 0;
    // The UTF-8 form is cached inside the str object, so the view points into it; a non-str or a
    // text with lone surrogates gives null.
    const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    return {data, static_cast<size_t>(size)};
}

py::str decode_utf8(py::handle data) {
    // The bytes macros do no type check: `data` must be a bytes object.
    return owned(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(data.ptr()), PyBytes_GET_SIZE(data.ptr()), "strict"));
}

bool contains(py::handle text, const char* part) {
    return checked(PyUnicode_Contains(text.ptr(), py::str(part).ptr())) == 1;
}

namespace {
// direction: -1 matches at the start, +1 at the end.
bool tail_matches(py::handle text, const char* tail, int direction) {
    // An end of PY_SSIZE_T_MAX covers the whole text; a result of -1 means an error is pending.
    const Py_ssize_t found = PyUnicode_Tailmatch(text.ptr(), py::str(tail).ptr(), 0, PY_SSIZE_T_MAX, direction);
    if (found < 0) raise_pending();
    return found == 1;
}

bool is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}
}  // namespace

bool starts_with(py::handle text, const char* prefix) { return tail_matches(text, prefix, -1); }

bool ends_with(py::handle text, const char* suffix) { return tail_matches(text, suffix, +1); }

bool equals(py::handle text, const char* other) {
    // The ASCII comparison neither allocates nor raises; other texts are compared as str.
    if (is_ascii(other)) return PyUnicode_CompareWithASCIIString(text.ptr(), other) == 0;
    const int order = PyUnicode_Compare(text.ptr(), py::str(other).ptr());
    // -1 also means "less than", so it is a failure only when an error is set.
    if (order == -1 && PyErr_Occurred()) raise_pending();
    return order == 0;
}

std::string_view bytes_view(py::handle bytes) {
    return {PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr()))};
}

py::bytes join_bytes(std::initializer_list<std::string_view> pieces) {
    std::string joined;
    for (std::string_view piece : pieces) joined.append(piece);
    // No pieces give empty bytes.
    return py::bytes(joined);
}

}  // namespace velquor
