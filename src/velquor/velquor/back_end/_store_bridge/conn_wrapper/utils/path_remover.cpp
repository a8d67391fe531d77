// path_remover: removes files that have grown older than one week.
#include "velquor/argcheck.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"

using namespace velquor::literals;

namespace {
using velquor::exact_str;

// The module's `datetime` class, looked up per call so that tests can move the clock.
velquor::LateBound datetime_class;
py::handle timedelta, path_class, remove_file;

const velquor::Import imports[] = {
    velquor::Import::late("datetime", "datetime", &datetime_class),
    velquor::Import::kept_only("datetime", "timedelta", &timedelta),
    velquor::Import::kept_only("pathlib", "Path", &path_class),
    velquor::Import::kept_only("os", "remove", &remove_file),
};

py::object one_week() { return timedelta(py::arg("weeks") = 1); }

// The file's time stamp as a local date-time: creation time on Windows, status change on Linux.
py::object lookup_file_creation_datetime(py::handle file_path) {
    py::str path = exact_str(file_path, "file_path");
    py::object status = path_class(path).attr("stat"_name)();
    return datetime_class.get().attr("fromtimestamp"_name)(status.attr("st_ctime"_name));
}

bool is_file_too_old(py::handle file_path) {
    py::str path = exact_str(file_path, "file_path");
    py::object threshold = datetime_class.get().attr("now"_name)() - one_week();
    // Strictly earlier: a file exactly one week old is kept.
    return lookup_file_creation_datetime(path) < threshold;
}

void conditionally_delete_file(py::handle file_path) {
    py::str path = exact_str(file_path, "file_path");
    if (is_file_too_old(path)) remove_file(path);
}

void define_functions(py::module_ m) {
    m.def("conditionally_delete_file", &conditionally_delete_file, py::arg("file_path"), py::pos_only(),
          "Removes the file when its time stamp lies more than one week back.");
    m.def("_is_file_too_old", &is_file_too_old, py::arg("file_path"), py::pos_only(),
          "Whether the file's time stamp lies more than one week back.");
    m.def("__lookup_file_creation_datetime", &lookup_file_creation_datetime, py::arg("file_path"), py::pos_only(),
          "The file's creation (Windows) or status-change (Linux) time as a local date-time.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "Removal of files older than one week.";
    define_functions(m);
}
