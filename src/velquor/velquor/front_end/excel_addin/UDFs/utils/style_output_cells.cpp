// style_output_cells: formats the cells of a worksheet function's successful result, choosing the
// formatter by the kind of result: a single number in its own cell, anything else as a table.
#include "velquor/context.hpp"
#include "velquor/imports.hpp"

using namespace velquor::literals;

namespace {

py::handle basic_range_formatter, involved_range_formatter, integral;

constexpr const char* kFormattersModule = "velquor.velquor.front_end.excel_addin.UDFs.utils.range_formatter";
const velquor::Import imports[] = {
    velquor::Import::kept_only("numbers", "Integral", &integral),
    velquor::Import::kept(kFormattersModule, "BasicRangeFormatter", &basic_range_formatter),
    velquor::Import::kept(kFormattersModule, "InvolvedRangeFormatter", &involved_range_formatter),
};

// Whole numbers are numbers to Excel as much as floats are, numpy's as much as Python's; a truth
// value is not.
bool is_single_number(py::handle data) {
    if (PyBool_Check(data.ptr())) return false;
    return PyFloat_Check(data.ptr()) || velquor::is_instance(data, integral);
}

void style_output_cells(py::object caller, py::object data) {
    py::object formatter = is_single_number(data) ? basic_range_formatter(caller)
                                                  : involved_range_formatter(caller, data);
    velquor::with_context(formatter, [](py::handle entered) { entered.attr("format"_name)(); });
}

void define_style_output_cells(py::module_ m) {
    m.def("style_output_cells", &style_output_cells, py::arg("caller"), py::arg("data"),
          "Formats a number in the calling cell, or a table laid out from it.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "style_output_cells: formats the cells of a worksheet function's result.";
    define_style_output_cells(m);
}
