#include "velquor/text.hpp"

#include <string>

namespace velquor {

std::string_view utf8(py::handle s) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    return {data, static_cast<size_t>(size)};
}

py::str decode_utf8(py::handle data) {
    return owned(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(data.ptr()), PyBytes_GET_SIZE(data.ptr()), "strict"));
}

bool contains(py::handle text, const char* part) {
    const int found = PyUnicode_Contains(text.ptr(), py::str(part).ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

bool starts_with(py::handle text, const char* prefix) {
    const Py_ssize_t found = PyUnicode_Tailmatch(text.ptr(), py::str(prefix).ptr(), 0, PY_SSIZE_T_MAX, -1);
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

std::string_view bytes_view(py::handle bytes) {
    return {PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr()))};
}

py::bytes join_bytes(std::initializer_list<std::string_view> pieces) {
    std::string joined;
    for (std::string_view piece : pieces) joined.append(piece);
    return py::bytes(joined);
}

}  // namespace velquor
