// GuardedCwd: runs a block in another working directory and returns to the one it was made in.
#include "velquor/argcheck.hpp"
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;

struct GuardedCwd {
    py::object target_directory_name;
    py::object original_cwd;
    py::object lock;

    explicit GuardedCwd(py::object target)
        : target_directory_name(velquor::exact_str(target, "target_directory_name")),
          original_cwd(py::module_::import("os").attr("getcwd")()),
          lock(py::module_::import("threading").attr("Lock")()) {}

    // A failed change of directory gives the lock back, so later entries do not wait for ever.
    void change_directory_releasing_on_failure(const py::object& directory) {
        try {
            py::module_::import("os").attr("chdir")(directory);
        } catch (...) {
            lock.attr("release")();
            throw;
        }
    }

    void enter() {
        lock.attr("acquire")();
        change_directory_releasing_on_failure(target_directory_name);
    }

    void exit() {
        change_directory_releasing_on_failure(original_cwd);
        lock.attr("release")();
    }
};
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "A working-directory guard.";
    py::class_<GuardedCwd> guard(m, "GuardedCwd", "Makes a directory current for a `with` block, one block at a time.");
    guard.def(py::init<py::object>(), py::arg("target_directory_name"))
        .def_readonly("target_directory_name", &GuardedCwd::target_directory_name)
        .def_readonly("original_cwd", &GuardedCwd::original_cwd)
        .def_readonly("lock", &GuardedCwd::lock)
        .def("__enter__", &GuardedCwd::enter, "Takes the guard's lock and changes into the target directory.")
        .def("__exit__", [](GuardedCwd& self, py::args) { self.exit(); },
             "Returns to the directory the guard was made in and gives the lock back.");
    velquor::mark_final(guard);
}
