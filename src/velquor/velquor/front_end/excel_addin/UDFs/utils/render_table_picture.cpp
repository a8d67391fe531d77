// render_table_picture: a line chart of a table of forecasts, placed as a named picture just below the
// calling cell, so that recalculating the worksheet function replaces its picture instead of stacking
// new ones.
//
// The chart is drawn from a copy of the table: the caller's frame is its own. The figure is closed
// once Excel holds the picture, since a function server that lives for days would otherwise keep one
// figure per recalculation.
#include "velquor/argcheck.hpp"
#include "velquor/context.hpp"
#include "velquor/imports.hpp"
#include "velquor/raising.hpp"

using namespace velquor::literals;

namespace {

constexpr const char* kHorizonLabel = "Time horizon (in trading days)";
// The picture's top edge is two rows below the calling cell: the row under it stays free for a note.
constexpr int kPictureRowOffset = 2;

py::handle numpy_arange;
// Looked up once a chart has been drawn: charting has imported it by then, and loading this module
// must not pay for the plotting library.
const velquor::LateModule pyplot("matplotlib.pyplot");

const velquor::Import imports[] = {velquor::Import::kept_only("numpy", "arange", &numpy_arange)};

py::object chart_axes(py::object table) {
    const Py_ssize_t rows = py::len(table);
    if (rows == 0) velquor::raise_error(PyExc_ValueError, "Cannot chart a table without rows.");
    py::object horizon = numpy_arange(1, rows + 1);
    table[kHorizonLabel] = horizon;
    py::list columns = table.attr("columns"_name).attr("tolist"_name)();
    const auto last = static_cast<py::ssize_t>(py::len(columns)) - 1;
    py::list plotted = columns[py::slice(1, last, 1)];
    return table.attr("plot"_name)(py::arg("x") = kHorizonLabel, py::arg("y") = plotted,
                              py::arg("xlim") = py::make_tuple(1, rows), py::arg("grid") = true,
                              py::arg("legend") = true);
}

void render_table_picture(py::object data, py::object caller, py::object picture_name) {
    velquor::exact_str(picture_name, "picture_name");
    py::object figure = chart_axes(data.attr("copy"_name)()).attr("get_figure"_name)();
    velquor::run_finally(
        [&] {
            caller.attr("sheet"_name).attr("pictures"_name).attr("add"_name)(
                py::arg("image") = figure, py::arg("left") = caller.attr("left"_name),
                py::arg("top") = caller.attr("offset"_name)(kPictureRowOffset, 0).attr("top"_name),
                py::arg("name") = picture_name, py::arg("update") = true);
        },
        [&] { pyplot.attr("close"_name)(figure); });
}

void define_render_table_picture(py::module_ m) {
    m.def("render_table_picture", &render_table_picture, py::arg("data"), py::arg("caller"), py::arg("picture_name"),
          "Charts a copy of the table and places the chart as the named picture below the calling cell.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "render_table_picture: a line chart of a table, placed as a picture below the calling cell.";
    define_render_table_picture(m);
}
