// SessionPair: an immutable named pair of requests sessions, `secure` and `unsecure`.
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;

void define_session_pair(py::module_ m) {
    py::object session = py::module_::import("requests").attr("Session");
    py::list fields;
    fields.append(py::make_tuple("secure", session));
    fields.append(py::make_tuple("unsecure", session));
    py::object pair = py::module_::import("typing").attr("NamedTuple")("SessionPair", fields);
    pair.attr("__module__") = m.attr("__name__");
    pair.attr("__doc__") = "The session for secure requests and the one for unsecure requests.";
    m.attr("SessionPair") = velquor::mark_final(pair);
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "A named pair of HTTPS sessions.";
    define_session_pair(m);
}
