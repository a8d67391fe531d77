// BasicRangeFormatter: formats a single-number result in the calling cell itself.
//
// It changes nothing on entering or leaving: one cell is formatted too quickly for turning Excel's
// screen updating off to pay.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;

py::handle range_formatter;

void construct(py::object self, py::object caller) { self.attr("caller") = caller; }

py::object enter(py::object self) { return self; }

void format(py::object self) { self.attr("_apply_default_number_format")(self.attr("caller")); }

void exit(py::object, py::args) {}

void define_basic_range_formatter(py::module_ m) {
    py::dict namespace_;
    py::dict annotations;
    annotations["caller"] = py::str("xlwings.Range");
    namespace_["__doc__"] = "Formats a single-number result in the calling cell.";
    namespace_["__annotations__"] = annotations;
    velquor::ClassBuilder(m, "BasicRangeFormatter", py::make_tuple(range_formatter), namespace_)
        .method("__init__", &construct, py::arg("caller"), "Keeps the calling cell; the base constructor is not run.")
        .method("__enter__", &enter, "Returns the formatter; nothing changes in Excel.")
        .method("format", &format, "Gives the calling cell the package's number format.")
        .method("__exit__", &exit, "Does nothing, so an error of the block passes on.")
        .final();
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "BasicRangeFormatter: formats a single-number result in the calling cell.";
    const velquor::Import imports[] = {
        {"velquor.velquor.front_end.excel_addin.UDFs.utils.range_formatter.range_formatter", "RangeFormatter", "",
         &range_formatter},
    };
    velquor::bind_imports(m, imports);
    define_basic_range_formatter(m);
}
