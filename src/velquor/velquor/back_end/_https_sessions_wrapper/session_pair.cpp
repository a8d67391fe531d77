// SessionPair: an immutable named pair of requests sessions, `secure` and `unsecure`.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

using namespace velquor::literals;

namespace {

py::handle session_class, named_tuple;

const velquor::Import imports[] = {
    velquor::Import::kept_only("requests", "Session", &session_class),
    velquor::Import::kept_only("typing", "NamedTuple", &named_tuple),
};

void define_session_pair(py::module_ m) {
    py::list fields;
    fields.append(py::make_tuple("secure", session_class));
    fields.append(py::make_tuple("unsecure", session_class));
    // The functional NamedTuple form takes (name, type) pairs: `secure` and `unsecure`, both
    // annotated requests.Session.
    py::object pair = named_tuple("SessionPair", fields);
    // Set explicitly, so the class reports this module in its repr and to pickle.
    pair.attr("__module__"_name) = m.attr("__name__"_name);
    pair.attr("__doc__"_name) = "The session for secure requests and the one for unsecure requests.";
    m.attr("SessionPair"_name) = velquor::mark_final(pair);
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    // Bound first: define_session_pair uses session_class and named_tuple.
    velquor::bind_imports(m, imports);
    m.doc() = "A named pair of HTTPS sessions.";
    define_session_pair(m);
}
