// Worker: runs one call of an add-in worksheet function, from the status-bar text to the result.
//
// Everything happens in the constructor, on the calling thread: the status bar says that data are
// on their way, the target runs, an ordinary failure becomes a text ("Class: message") that the worksheet
// function hands to Excel instead of an error, the result's cells are formatted when asked, and the
// status bar goes back to Excel whatever happened. The Worker writes no cell: the worksheet-function
// layer returns `data`, and the spreadsheet bridge writes it at the calling cell.
#include "velquor/argcheck.hpp"
#include "velquor/context.hpp"
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"
#include "velquor/secrets.hpp"
#include "velquor/text.hpp"

using namespace velquor::literals;

namespace {

constexpr const char* kDefaultStatusBarMessage = "Requesting Velquor data...";

// Module globals looked up at each call, so that tests can replace them.
velquor::LateBound target_functions, style_output_cells;
py::handle core, mapping_proxy;

const velquor::Import imports[] = {
    velquor::Import::held("typing", "Any"),
    velquor::Import::held("typing", "Callable"),
    velquor::Import::held("typing", "Dict"),
    velquor::Import::held("typing", "List"),
    velquor::Import::held("typing", "Optional"),
    velquor::Import::held("typing", "Tuple"),
    velquor::Import::held("typing", "Union"),
    velquor::Import::module_object("pandas", "pd"),
    velquor::Import::module_object("xlwings", "xw"),
    velquor::Import::late("velquor.velquor.front_end.excel_addin.UDFs.utils", "style_output_cells", &style_output_cells,
                          "_style_output_cells"),
    velquor::Import::kept_module("velquor.velquor.front_end.excel_addin.UDFs.core", &core),
    velquor::Import::kept_only("types", "MappingProxyType", &mapping_proxy),
};

// ---- Type aliases -----------------------------------------------------------------------------

// The worksheet's data: a text, a number, rows of texts or a table; the target's arguments: the
// calling cell, then the keyword dictionary when there is one.
void define_type_aliases(py::module_ m) {
    m.attr("Data_type"_name) = velquor::annotation(m, "Union[str, float, List[List[str]], pd.DataFrame]");
    m.attr("TUPLE"_name) = velquor::annotation(m, "Union[Tuple[xw.Range], Tuple[xw.Range, Dict[str, Any]]]");
}

// ---- The target-function table ----------------------------------------------------------------

// The names the worksheet-function module exports, taken as `from core import *` takes them.
py::object exported_functions() {
    py::dict table;
    if (py::hasattr(core, "__all__")) {
        for (py::handle name : core.attr("__all__"_name)) table[name] = py::getattr(core, name);
    } else {
        for (auto [name, value] : py::dict(core.attr("__dict__"_name)))
            if (!velquor::starts_with(name, "_")) table[name] = value;
    }
    return mapping_proxy(table);
}

// The name is only ever a key of the table: a worksheet cannot make the runner evaluate anything.
py::object target_function_named(py::str name) {
    py::object table = target_functions.get();
    if (!table.contains(name)) velquor::raise_formatted(PyExc_NameError, "name '%U' is not defined", name.ptr());
    return table[name];
}

void define_target_functions(py::module_ m) {
    m.attr("_target_functions"_name) = exported_functions();
    target_functions = velquor::LateBound(m, "_target_functions");
}

// ---- Construction -----------------------------------------------------------------------------

void init(py::object self, py::object target_function_name, py::object caller, py::object target_function_kwargs,
               py::object style_output_cells_flag, py::object status_bar_message) {
    py::str name = velquor::exact_str(target_function_name, "target_function_name");
    velquor::require_exact_or_none(target_function_kwargs, &PyDict_Type, "target_function_kwargs");
    velquor::exact_str(status_bar_message, "status_bar_message");
    self.attr("target_function"_name) = target_function_named(name);
    self.attr("caller"_name) = caller;
    self.attr("target_function_kwargs"_name) = target_function_kwargs;
    self.attr("style_output_cells"_name) = style_output_cells_flag;
    self.attr("_set_status_bar"_name)(status_bar_message);
    self.attr("_work"_name)();
}

py::object app(py::object self) { return self.attr("caller"_name).attr("sheet"_name).attr("book"_name).attr("app"_name); }

void set_status_bar(py::object self, py::object status_bar_message) {
    self.attr("app"_name).attr("status_bar"_name) = velquor::exact_str(status_bar_message, "status_bar_message");
}

// False hands the status bar back to Excel.
void reset_status_bar(py::object self) { self.attr("app"_name).attr("status_bar"_name) = false; }

py::tuple augmented_target_func_args(py::object self) {
    py::object caller = self.attr("caller"_name);
    py::object kwargs = self.attr("target_function_kwargs"_name);
    // The dictionary goes as one positional value: the targets take it whole.
    if (kwargs.is_none()) return py::make_tuple(caller);
    return py::make_tuple(caller, kwargs);
}

// ---- The run ----------------------------------------------------------------------------------

// What the cell shows for a failed target. An error's text may quote a key or a connection string
// from deep inside a request; the cell shows neither.
py::str failure_text(py::handle failure) {
    py::str text = py::str("{}: {}").format(py::type::of(failure).attr("__name__"_name), failure);
    return velquor::without_secrets(text);
}

// True when the target returned; an ordinary error is turned into the cell's text, anything else
// (an interrupt, a request to exit) goes on.
bool run_target(py::object self) {
    py::object failure = velquor::error_of([&] {
        py::object args = self.attr("augmented_target_func_args"_name);
        self.attr("data"_name) = velquor::owned(PyObject_Call(self.attr("target_function"_name).ptr(), args.ptr(), nullptr));
    });
    if (!failure) return true;
    self.attr("data"_name) = failure_text(failure);
    return false;
}

// A text, a list of rows or a truth value is written as it is and has no number format to get:
// sending it to the table formatter would only put an error in the cell instead of the result.
bool is_written_as_is(py::handle data) {
    return PyUnicode_Check(data.ptr()) || PyList_Check(data.ptr()) || PyBool_Check(data.ptr());
}

void conditionally_style_output_cells(py::object self) {
    if (!velquor::truth(self.attr("style_output_cells"_name))) return;
    py::object data = self.attr("data"_name);
    if (is_written_as_is(data)) return;
    style_output_cells(self.attr("caller"_name), data);
}

void work(py::object self) {
    velquor::run_finally(
        [&] {
            if (run_target(self)) conditionally_style_output_cells(self);
        },
        [&] { self.attr("_reset_status_bar"_name)(); });
}

// ---- Definitions ------------------------------------------------------------------------------

py::dict declared_attributes(py::module_ m) {
    py::dict namespace_;
    namespace_["__doc__"] = "One call of a worksheet function: its target run, its outcome in `data`, its cells formatted.";
    namespace_["__annotations__"] = velquor::annotations(m, {{"target_function", "Callable[..., Data_type]"},
                                                             {"caller", "xw.Range"},
                                                             {"target_function_kwargs", "Optional[Dict[str, Any]]"},
                                                             {"style_output_cells", "bool"},
                                                             {"data", "Data_type"}});
    return namespace_;
}

void define_worker(py::module_ m) {
    velquor::ClassBuilder(m, "Worker", py::make_tuple(velquor::type_handle(PyBaseObject_Type)), declared_attributes(m))
        .method("__init__", &init, py::arg("target_function_name"), py::arg("caller"), py::kw_only(),
                py::arg("target_function_kwargs") = py::none(), py::arg("style_output_cells") = true,
                py::arg("status_bar_message") = kDefaultStatusBarMessage,
                "Runs the named worksheet-function target for the calling cell; the outcome is left in `data`.")
        .property("app", &app, "The Excel application of the calling cell.")
        .cached_property("augmented_target_func_args", &augmented_target_func_args,
                         "The target's arguments: the calling cell, then the keyword dictionary when there is one.")
        .method("_set_status_bar", &set_status_bar, py::arg("status_bar_message"), "Shows the text in Excel's status bar.")
        .method("_reset_status_bar", &reset_status_bar, "Hands the status bar back to Excel.")
        .method("_work", &work,
                "Runs the target, keeps its result or its failure as text, formats the cells when asked, and "
                "resets the status bar in every case.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "Worker: runs one call of an add-in worksheet function.";
    define_type_aliases(m);
    define_target_functions(m);
    define_worker(m);
}
