// types: the shapes of raw query results.
#include "velquor/imports.hpp"

using namespace velquor::literals;

namespace {

// The module holds only its aliases and TypeAlias, so the typing forms are kept as objects.
py::handle union_form, tuple_form, list_form, decimal_class, date_class;

// The Union, Tuple and List forms, Decimal and date are kept only to build the aliases below.
// TypeAlias is held, so the module carries it and lists it in `__all__`.
const velquor::Import imports[] = {
    velquor::Import::kept_only("typing", "Union", &union_form),
    velquor::Import::kept_only("typing", "Tuple", &tuple_form),
    velquor::Import::kept_only("typing", "List", &list_form),
    velquor::Import::kept_only("decimal", "Decimal", &decimal_class),
    velquor::Import::kept_only("datetime", "date", &date_class),
    velquor::Import::held("typing", "TypeAlias"),
};

void define_aliases(py::module_ m) {
    // Seven members: int, float, Decimal, date, str, bytes and None. Passing None in the Union
    // adds NoneType, so a cell may be None.
    py::tuple cell_types = py::make_tuple(velquor::type_handle(PyLong_Type), velquor::type_handle(PyFloat_Type),
                                          decimal_class, date_class, velquor::type_handle(PyUnicode_Type),
                                          velquor::type_handle(PyBytes_Type), py::none());
    py::object elementary = union_form[cell_types];
    // `Tuple[Elementary_type, ...]` is a row of any length whose cells are all elementary. A whole
    // result is then `List[Row]`, and a column is `List[Elementary_type]`.
    py::object row = tuple_form[py::make_tuple(elementary, py::ellipsis())];
    m.attr("Elementary_type"_name) = elementary;
    m.attr("Row"_name) = row;
    m.attr("Column"_name) = list_form[elementary];
    m.attr("SQLQueryRawResult_type"_name) = list_form[row];
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "Type aliases of raw query results: cell, row, column, whole result.";
    define_aliases(m);
    // `__all__` names the four aliases and the re-exported TypeAlias.
    m.attr("__all__"_name) = py::list(py::make_tuple("Elementary_type", "Row", "Column", "SQLQueryRawResult_type", "TypeAlias"));
}
