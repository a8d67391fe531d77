// read_back: the one way to open a file the package reads back (the raw-results cache, a table copy,
// the snooze file, the stored sign-in) and to say that one cannot be used, for the stand-ins written in
// Python; the compiled modules call the same helpers directly.
#include <string>

#include "velquor/argcheck.hpp"
#include "velquor/files.hpp"
#include "velquor/text.hpp"

namespace {

std::string text_argument(py::handle value, const char* name) {
    return std::string(velquor::utf8(velquor::exact_str(value, name)));
}

py::object open_read_back(py::handle path, py::handle mode, py::handle encoding) {
    return velquor::open_read_back(path, text_argument(mode, "mode").c_str(), encoding);
}

void warn_unreadable(py::handle logger, py::handle what, py::handle path, py::handle error, py::handle outcome) {
    const std::string kind = text_argument(what, "what");
    if (outcome.is_none()) return velquor::warn_unreadable(logger, kind.c_str(), path, error);
    velquor::warn_unreadable(logger, kind.c_str(), path, error, text_argument(outcome, "outcome").c_str());
}

void define_functions(py::module_ m) {
    m.def("open_read_back", &open_read_back, py::arg("path"), py::arg("mode"), py::pos_only(), py::kw_only(),
          py::arg("encoding") = py::none(),
          "open(path, mode, encoding=encoding) for 'r' or 'rb', of a regular file only: anything else at the path "
          "is refused (IsADirectoryError, shutil.SpecialFileError) without waiting on it.");
    m.def("warn_unreadable", &warn_unreadable, py::arg("logger"), py::arg("what"), py::arg("path"), py::arg("error"),
          py::pos_only(), py::arg("outcome") = py::none(),
          "Logs the one warning for a file read back that cannot be used: its path and the error's class (with a "
          "decoder's position), never the error's text.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Files the package reads back: opened only when they are regular files, and warned of when damaged.";
    define_functions(m);
}
