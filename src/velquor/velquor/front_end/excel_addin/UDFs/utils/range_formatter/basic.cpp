// BasicRangeFormatter: formats a single-number result in the calling cell itself.
//
// It changes nothing on entering or leaving: one cell is formatted too quickly for turning Excel's
// screen updating off to pay.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

using namespace velquor::literals;

namespace {

py::handle range_formatter;

const velquor::Import imports[] = {
    velquor::Import::kept("velquor.velquor.front_end.excel_addin.UDFs.utils.range_formatter.range_formatter",
                          "RangeFormatter", &range_formatter),
};

void init(py::object self, py::object caller) { self.attr("caller"_name) = caller; }

py::object enter(py::object self) { return self; }

void format(py::object self) { self.attr("_apply_default_number_format"_name)(self.attr("caller"_name)); }

void exit(py::object, py::args) {}

void define_basic_range_formatter(py::module_ m) {
    py::dict namespace_;
    namespace_["__doc__"] = "Formats a single-number result in the calling cell.";
    // A forward reference, kept as text: the module does not hold the bridge.
    namespace_["__annotations__"] = velquor::annotations(m, {{"caller", "'xlwings.Range'"}});
    velquor::ClassBuilder(m, "BasicRangeFormatter", py::make_tuple(range_formatter), namespace_)
        .method("__init__", &init, py::arg("caller"), "Keeps the calling cell; the base constructor is not run.")
        .method("__enter__", &enter, "Returns the formatter; nothing changes in Excel.")
        .method("format", &format, "Gives the calling cell the package's number format.")
        .method("__exit__", &exit, "Does nothing, so an error of the block passes on.")
        .final();
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "BasicRangeFormatter: formats a single-number result in the calling cell.";
    define_basic_range_formatter(m);
}
