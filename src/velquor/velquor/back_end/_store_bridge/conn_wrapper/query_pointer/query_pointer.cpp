// query_pointer: the database cursor that answers repeated statements from the raw-results cache.
#include "velquor/argcheck.hpp"
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

using namespace velquor::literals;

namespace {

py::handle cursor_class;  // psycopg2's own cursor
py::handle base_execute;  // its execute
py::handle load_cache;

const velquor::Import imports[] = {
    velquor::Import::kept_only("velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer.sql_query_raw_results_cache",
                               "load_cache", &load_cache),
    velquor::Import::kept_only("psycopg2.extensions", "cursor", &cursor_class),
    velquor::Import::held("velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer.types", "SQLQueryRawResult_type"),
    velquor::Import::held("velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer.sql_query_raw_results_cache.manager",
                          "Cache_type"),
};

// The cached raw result of `sql_query`, or nothing when the cache lacks it.
py::object cached(py::handle cache, py::handle sql_query) {
    PyObject* hit = PyObject_GetItem(cache.ptr(), sql_query.ptr());
    if (hit != nullptr) return py::reinterpret_steal<py::object>(hit);
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) velquor::raise_pending();
    PyErr_Clear();
    return py::object();
}

py::object execute(py::handle self, py::handle sql_query, py::handle cache_result) {
    if (!PyBytes_CheckExact(sql_query.ptr())) velquor::raise_argument_type("sql_query", "bytes", sql_query);
    py::object cache = py::type::of(self).attr("cache"_name);
    if (py::object hit = cached(cache, sql_query)) return hit;
    base_execute(self, sql_query);
    py::object rows = self.attr("fetchall"_name)();
    if (velquor::truth(cache_result)) cache[sql_query] = rows;
    return rows;
}

// The cache is loaded once, when the module loads, and shared by every cursor through the class.
void define_query_pointer(py::module_ m) {
    base_execute = velquor::keep(cursor_class.attr("execute"_name));
    py::dict ns = velquor::class_constants(m, {{"cache", "ClassVar", "Cache_type", load_cache()}});
    ns["__doc__"] = "Cursor that answers a statement from the raw-results cache when it has been kept there.";
    velquor::ClassBuilder(m, "QueryPointer", py::make_tuple(cursor_class), ns)
        .method("execute", &execute, py::arg("sql_query"), py::arg("cache_result"),
                "The raw rows of the bound statement, from the cache or from the server.")
        .final();
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The caching database cursor.";
    define_query_pointer(m);
}
