// types: the shapes of raw query results.
#include "velquor/common.hpp"

namespace {
namespace py = pybind11;

py::object type_alias_marker() {
    py::object version = py::module_::import("sys").attr("version_info");
    const bool has_typing_marker = version >= py::object(py::make_tuple(3, 10));
    return py::module_::import(has_typing_marker ? "typing" : "typing_extensions").attr("TypeAlias");
}

void define_aliases(py::module_ m) {
    py::module_ typing = py::module_::import("typing");
    py::module_ builtins = py::module_::import("builtins");
    py::tuple cell_types = py::make_tuple(builtins.attr("int"), builtins.attr("float"),
                                          py::module_::import("decimal").attr("Decimal"),
                                          py::module_::import("datetime").attr("date"), builtins.attr("str"),
                                          builtins.attr("bytes"), py::none());
    py::object elementary = typing.attr("Union")[cell_types];
    py::object row = typing.attr("Tuple")[py::make_tuple(elementary, py::ellipsis())];
    m.attr("Elementary_type") = elementary;
    m.attr("Row") = row;
    m.attr("Column") = typing.attr("List")[elementary];
    m.attr("SQLQueryRawResult_type") = typing.attr("List")[row];
    m.attr("TypeAlias") = type_alias_marker();
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Type aliases of raw query results: cell, row, column, whole result.";
    define_aliases(m);
    m.attr("__all__") = py::list(py::make_tuple("Elementary_type", "Row", "Column", "SQLQueryRawResult_type", "TypeAlias"));
}
