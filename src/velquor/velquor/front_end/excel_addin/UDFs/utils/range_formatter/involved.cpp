// InvolvedRangeFormatter: formats the cells of a table that a worksheet function wrote at its calling
// cell, header row on top and index column on the left, the top-left corner at the calling cell.
//
// The geometry comes from the frame's value block alone, so the top-left cell counts as a header
// cell. Excel's screen updating stays off while the formatter is entered: every change would
// otherwise be redrawn one by one.
#include "velquor/argcheck.hpp"
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

using namespace velquor::literals;

namespace {

constexpr const char* kIndexNumberFormat = "yyyy-mm-dd";
// The width of a column is the length of its label plus a margin, in characters of Excel's font.
constexpr int kWidthMargin = 2;

py::handle range_formatter, numpy_max, horizontal_alignments;

const velquor::Import imports[] = {
    velquor::Import::module_object("pandas", "pd"),
    velquor::Import::kept_only("numpy", "max", &numpy_max),
    velquor::Import::kept("velquor.velquor.front_end.excel_addin.UDFs.utils.range_formatter.range_formatter",
                          "RangeFormatter", &range_formatter),
    velquor::Import::kept_only("xlwings.constants", "HAlign", &horizontal_alignments),
};

void init(py::object self, py::object caller, py::object target_df) {
    self.attr("caller"_name) = caller;
    self.attr("target_df"_name) = target_df;
}

// ---- Geometry ---------------------------------------------------------------------------------

py::tuple target_df_shape(py::object self) {
    py::object shape = self.attr("target_df"_name).attr("values"_name).attr("shape"_name);
    if (!PyTuple_Check(shape.ptr())) velquor::raise_expected("tuple", shape);
    return shape;
}

py::object number_rows(py::object self) { return self.attr("_target_df_shape"_name)[py::int_(0)]; }

py::object number_value_columns(py::object self) { return self.attr("_target_df_shape"_name)[py::int_(1)]; }

py::int_ number_columns(py::object self) {
    py::object columns = number_value_columns(self) + py::int_(1);
    if (!PyLong_CheckExact(columns.ptr())) velquor::raise_expected("int", columns);
    return columns;
}

py::object header_range(py::object self) {
    return self.attr("caller"_name).attr("resize"_name)(1, self.attr("_number_columns"_name));
}

py::object index_range(py::object self) {
    return self.attr("caller"_name).attr("offset"_name)(1, 0).attr("resize"_name)(number_rows(self), 1);
}

py::object values_range(py::object self) {
    return self.attr("caller"_name).attr("offset"_name)(1, 1).attr("resize"_name)(number_rows(self), number_value_columns(self));
}

// One width for every value column, so that the table reads as one block.
py::object values_range_column_width(py::object self) {
    py::list lengths;
    for (py::handle label : self.attr("target_df"_name).attr("columns"_name)) lengths.append(py::len(label));
    return numpy_max(lengths) + py::int_(kWidthMargin);
}

// ---- Use as a context manager -----------------------------------------------------------------

py::object enter(py::object self) {
    self.attr("app"_name).attr("screen_updating"_name) = false;
    return self;
}

// Screen updating comes back on whatever it was before entering: Excel must never be left frozen.
void exit(py::object self, py::args) { self.attr("app"_name).attr("screen_updating"_name) = true; }

// ---- Formatting -------------------------------------------------------------------------------

void format(py::object self) {
    self.attr("_format_header_range"_name)();
    self.attr("_format_index_range"_name)();
    self.attr("_format_values_range"_name)();
}

void format_header_range(py::object self) {
    py::object api = self.attr("_header_range"_name).attr("api"_name);
    api.attr("Font"_name).attr("Bold"_name) = true;
    api.attr("HorizontalAlignment"_name) = self.attr("HORIZONTAL_ALIGNMENT"_name);
}

void format_index_range(py::object self) {
    py::object cells = self.attr("_index_range"_name);
    cells.attr("api"_name).attr("Font"_name).attr("Bold"_name) = true;
    cells.attr("number_format"_name) = kIndexNumberFormat;
    // Fitted to the index's name: the dates below it are never wider than "Forecasted date".
    cells.attr("column_width"_name) = py::len(self.attr("target_df"_name).attr("index"_name).attr("name"_name)) + kWidthMargin;
}

void format_values_range(py::object self) {
    self.attr("_apply_default_number_format"_name)(self.attr("_values_range"_name));
    py::object width = self.attr("_values_range_column_width"_name);
    self.attr("_values_range"_name).attr("column_width"_name) = width;
}

py::dict class_namespace(py::module_ m) {
    py::object alignment = horizontal_alignments.attr("xlHAlignCenter"_name);
    py::dict namespace_ = velquor::class_constants(m, {{"HORIZONTAL_ALIGNMENT", "Final", "int", alignment}});
    namespace_["__doc__"] = "Formats a table written at the calling cell: header row, index column and values.";
    // The calling cell is a forward reference, kept as text: the module does not hold the bridge.
    namespace_["__annotations__"].attr("update"_name)(
        velquor::annotations(m, {{"caller", "'xlwings.Range'"}, {"target_df", "pd.DataFrame"}}));
    return namespace_;
}

void define_involved_range_formatter(py::module_ m) {
    velquor::ClassBuilder(m, "InvolvedRangeFormatter", py::make_tuple(range_formatter), class_namespace(m))
        .method("__init__", &init, py::arg("caller"), py::arg("target_df"),
                "Keeps the calling cell and the frame; the base constructor is not run.")
        .property("_target_df_shape", &target_df_shape, "The rows and columns of the frame's values, read afresh.")
        .property("_number_columns", &number_columns, "The value columns and the index column.")
        .cached_property("_header_range", &header_range, "The calling cell and the column labels to its right.")
        .cached_property("_index_range", &index_range, "The index cells below the calling cell.")
        .cached_property("_values_range", &values_range, "The value cells below the labels.")
        .method("__enter__", &enter, "Turns Excel's screen updating off and returns the formatter.")
        .method("__exit__", &exit, "Turns Excel's screen updating on; an error of the block passes on.")
        .method("format", &format, "Formats the header row, the index column and the values, in this order.")
        .method("_format_header_range", &format_header_range, "Makes the header row bold and centred.")
        .method("_format_index_range", &format_index_range,
                "Makes the index column bold, dated and as wide as the index's name.")
        .method("_format_values_range", &format_values_range,
                "Gives the values the package's number format and one width fitted to the longest label.")
        .property("_values_range_column_width", &values_range_column_width,
                  "The longest column label's length plus a margin, read afresh.")
        .final();
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "InvolvedRangeFormatter: formats a table written at a worksheet function's calling cell.";
    define_involved_range_formatter(m);
}
