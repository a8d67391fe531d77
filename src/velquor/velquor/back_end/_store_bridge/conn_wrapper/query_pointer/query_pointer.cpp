// query_pointer: the database cursor that answers repeated statements from the raw-results cache.
#include "velquor/argcheck.hpp"
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;

constexpr const char* kPackage = "velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer";

py::handle base_execute;  // psycopg2's own cursor.execute

// The cached raw result of `sql_query`, or nothing when the cache lacks it.
py::object cached(py::handle cache, py::handle sql_query) {
    PyObject* hit = PyObject_GetItem(cache.ptr(), sql_query.ptr());
    if (hit != nullptr) return py::reinterpret_steal<py::object>(hit);
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
}

py::object execute(py::handle self, py::handle sql_query, py::handle cache_result) {
    if (!PyBytes_CheckExact(sql_query.ptr())) velquor::raise_argument_type("sql_query", "bytes", sql_query);
    py::object cache = py::type::of(self).attr("cache");
    if (py::object hit = cached(cache, sql_query)) return hit;
    base_execute(self, sql_query);
    py::object rows = self.attr("fetchall")();
    if (velquor::truth(cache_result)) cache[sql_query] = rows;
    return rows;
}

py::object define_query_pointer(py::module_ m, py::object cache) {
    py::object cursor = py::module_::import("psycopg2.extensions").attr("cursor");
    base_execute = velquor::keep(cursor.attr("execute"));
    py::dict ns;
    ns["__doc__"] = "Cursor that answers a statement from the raw-results cache when it has been kept there.";
    velquor::ClassBuilder builder(m, "QueryPointer", py::make_tuple(cursor), ns);
    builder
        .method("execute", &execute, py::arg("sql_query"), py::arg("cache_result"),
                "The raw rows of the bound statement, from the cache or from the server.")
        .attr("cache", std::move(cache))
        .final();
    return builder.get();
}

// The names the module takes from its neighbours, and the class's annotation of its cache.
void annotate(py::module_ m, py::handle cls) {
    const std::string package(kPackage);
    m.attr("SQLQueryRawResult_type") = py::module_::import((package + ".types").c_str()).attr("SQLQueryRawResult_type");
    m.attr("Cache_type") = py::module_::import((package + ".sql_query_raw_results_cache.manager").c_str()).attr("Cache_type");
    py::dict annotations;
    annotations["cache"] = py::module_::import("typing").attr("ClassVar")[m.attr("Cache_type")];
    cls.attr("__annotations__") = annotations;
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "The caching database cursor.";
    py::object cache = py::module_::import((std::string(kPackage) + ".sql_query_raw_results_cache").c_str()).attr("load_cache")();
    py::object cls = define_query_pointer(m, std::move(cache));
    annotate(m, cls);
}
