// GuardedCwd: runs a block in another working directory and returns to the one it was made in.
#include "velquor/argcheck.hpp"
#include "velquor/context.hpp"
#include "velquor/imports.hpp"
#include "velquor/raising.hpp"
#include "velquor/pybind_class.hpp"
#include "velquor/pyclass.hpp"

using namespace velquor::literals;

namespace {
using velquor::Import;

py::handle os_chdir, os_getcwd, lock_type, exit_stack;

const Import imports[] = {
    Import::kept_only("os", "chdir", &os_chdir),
    Import::kept_only("os", "getcwd", &os_getcwd),
    Import::kept_only("threading", "Lock", &lock_type),
    Import::kept_only("contextlib", "ExitStack", &exit_stack),
};

void change_directory(const py::object& directory) { os_chdir(directory); }

struct GuardedCwd {
    py::object target_directory_name;
    py::object original_cwd;
    py::object lock;
    // Between entering and leaving: the release of `lock` that leaving owes (an ExitStack), and
    // the thread that entered.
    py::object owed_release;
    unsigned long entered_by = 0;

    explicit GuardedCwd(py::object target)
        : target_directory_name(velquor::exact_str(target, "target_directory_name")),
          original_cwd(os_getcwd()),
          lock(lock_type()) {}

    void enter() {
        // The lock is not re-entrant: a second entry from inside the block would wait for ever.
        if (entered_by == PyThread_get_thread_ident())
            velquor::raise_error(PyExc_RuntimeError, "this thread is already inside the GuardedCwd's block");
        // A failed change of directory gives the lock back, so later entries do not wait for ever.
        py::object owed;
        velquor::with_context(exit_stack(), [&](const py::object& stack) {
            stack.attr("enter_context"_name)(lock);
            change_directory(target_directory_name);
            owed = stack.attr("pop_all"_name)();
        });
        owed_release = std::move(owed);
        entered_by = PyThread_get_thread_ident();
    }

    void exit() {
        // Checked before anything changes: a stray exit neither moves the process nor frees the lock.
        if (entered_by != PyThread_get_thread_ident())
            velquor::raise_error(PyExc_RuntimeError, "GuardedCwd.__exit__ without a matching __enter__ in this thread");
        py::object owed = std::move(owed_release);
        entered_by = 0;
        // The lock goes back even when the return fails.
        velquor::with_context(owed, [&](const py::object&) { change_directory(original_cwd); });
    }
};

void define_guarded_cwd(py::module_ m) {
    auto guard = velquor::define_class<GuardedCwd>(m, "GuardedCwd",
                                                   "Makes a directory current for a `with` block, one block at a time.");
    guard.def(py::init<py::object>(), py::arg("target_directory_name"))
        .def_readonly("target_directory_name", &GuardedCwd::target_directory_name)
        .def_readonly("original_cwd", &GuardedCwd::original_cwd)
        .def_readonly("lock", &GuardedCwd::lock)
        .def("__enter__", [](velquor::Self<GuardedCwd> self) { self.get().enter(); },
             "Takes the guard's lock and changes into the target directory.")
        .def("__exit__", [](velquor::Self<GuardedCwd> self, py::args) { self.get().exit(); },
             "Returns to the directory the guard was made in and gives the lock back.");
    velquor::mark_final(guard);
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "A working-directory guard.";
    define_guarded_cwd(m);
}
