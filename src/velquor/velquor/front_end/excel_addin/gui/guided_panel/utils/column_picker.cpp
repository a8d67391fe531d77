// column_picker: the choices of an option menu, from one column of a lookup table.
#include "velquor/argcheck.hpp"
#include "velquor/imports.hpp"

using namespace velquor::literals;

namespace {

py::handle series, typing;

const velquor::Import imports[] = {
    velquor::Import::kept_only("pandas", "Series", &series),
    // The module holds no typing names: its alias is made as an object.
    velquor::Import::kept_module("typing", &typing),
};

// Only None is missing: a NaN is an ordinary value, listed and sorted like any other.
void sort(py::handle list_argument) {
    if (!PyList_Check(list_argument.ptr())) velquor::raise_argument_type("my_list", "list", list_argument);
    py::list my_list = py::reinterpret_borrow<py::list>(list_argument);
    bool had_missing = true;
    try {
        my_list.attr("remove"_name)(py::none());
    } catch (const py::error_already_set&) {
        // Whatever stopped the removal (usually: no None in the list), there is nothing to put back.
        had_missing = false;
    }
    my_list.attr("sort"_name)();
    if (had_missing) my_list.insert(0, py::none());
}

// Distinct as the table library sees them (equal values once, every NaN as one), kept as objects so
// that None stays apart from NaN.
py::list distinct_values(py::handle my_df_column) {
    py::object values = series(velquor::owned(PySequence_List(my_df_column.ptr())), py::arg("dtype") = "object");
    return values.attr("unique"_name)().attr("tolist"_name)();
}

py::list parse_df_column(py::handle my_df_column) {
    py::list my_list = distinct_values(my_df_column);
    sort(my_list);
    return my_list;
}

// The float's repr: the shortest text that reads back as the same double (95 gives "95.0").
py::str parse_element(py::handle element) {
    if (element.is_none()) return py::str("N/A");
    return py::repr(velquor::owned(PyNumber_Float(element.ptr())));
}

py::list dropdown_list(py::handle my_df_column) {
    py::list texts;
    for (py::handle element : parse_df_column(my_df_column)) texts.append(parse_element(element));
    return texts;
}

void define_functions(py::module_ m) {
    m.def("parse_df_column", &parse_df_column, py::arg("my_df_column"), py::pos_only(),
          "The column's distinct values in ascending order, one None first when the column holds any.");
    m.def("dropdown_list", &dropdown_list, py::arg("my_df_column"), py::pos_only(),
          "The column's distinct values as menu texts: 'N/A' for None, the float's repr for a number.");
    m.def("_sort", &sort, py::arg("my_list"), py::pos_only(),
          "Sorts the list in place, keeping one None (if it held one) at the front.");
    m.def("_parse_element", &parse_element, py::arg("element"), py::pos_only(),
          "The menu text of one value: 'N/A' for None, else the repr of its float.");
}

// The two kinds of choice lists: menu texts, and a column's values with None for a missing one.
void define_list_alias(py::module_ m) {
    py::object text_list = typing.attr("List"_name)[velquor::type_handle(PyUnicode_Type)];
    py::object optional_float = typing.attr("Optional"_name)[velquor::type_handle(PyFloat_Type)];
    py::object number_list = typing.attr("List"_name)[optional_float];
    m.attr("LIST"_name) = typing.attr("Union"_name)[py::make_tuple(text_list, number_list)];
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "Option-menu choices from the columns of lookup tables.";
    define_list_alias(m);
    define_functions(m);
}
