#include "velquor/files.hpp"

namespace velquor {

namespace {
// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(py::object path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_) return;
        // Cleanup must not mask the error that brought us here.
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        try {
            py::module_::import("os").attr("unlink")(path_);
        } catch (py::error_already_set&) {
        }
        PyErr_Restore(type, value, traceback);
    }
    const py::object& path() const { return path_; }
    void release() { path_ = py::object(); }

private:
    py::object path_;
};
}  // namespace

void replace_text_file(py::handle path, py::handle text) {
    py::module_ os = py::module_::import("os");
    py::object folder = os.attr("path").attr("dirname")(os.attr("path").attr("abspath")(path));
    py::object name = os.attr("path").attr("basename")(path);
    py::tuple made = py::module_::import("tempfile").attr("mkstemp")(
        py::arg("dir") = folder, py::arg("prefix") = py::str(".{}.").format(name), py::arg("suffix") = ".tmp");
    TemporaryFile temporary(made[1]);
    {
        py::object file = os.attr("fdopen")(made[0], "w");
        try {
            file.attr("write")(text);
            file.attr("flush")();
            os.attr("fsync")(file.attr("fileno")());
        } catch (py::error_already_set&) {
            file.attr("close")();
            throw;
        }
        file.attr("close")();
    }
    os.attr("replace")(temporary.path(), path);
    temporary.release();
}

}  // namespace velquor
