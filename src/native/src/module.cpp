/*
 * Ties a native extension module to its location on disk and to Python's logging and clock.
 * `dladdr` finds the shared object's folder, which is turned into absolute path strings. Those
 * paths are published as module constants annotated `Final[str]`, through `module_constants`,
 * which writes into the module's dictionary.
 */
#include "velquor/module.hpp"

#include <dlfcn.h>

#include <chrono>
#include <filesystem>

#include "velquor/pyclass.hpp"

namespace velquor {

// Returns `logging.getLogger` for the module's own `__name__`, so the logger's name follows the
// name the module was imported under.
py::object module_logger(py::module_ m) {
    return py::module_::import("logging").attr("getLogger"_name)(m.attr("__name__"_name));
}

std::string module_folder() {
    Dl_info info{};
    // This function is linked into every module, so its address lies in the caller's own file.
    if (dladdr(reinterpret_cast<void*>(&module_folder), &info) == 0 || info.dli_fname == nullptr)
        throw std::runtime_error("cannot locate the module's shared object");
    // `absolute` resolves a relative `dli_fname` against the current directory, and `parent_path`
    // drops the file name, e.g. /x/lib/mod.so gives /x/lib.
    return std::filesystem::absolute(info.dli_fname).parent_path().string();
}

py::str this_directory_name() {
    return py::module_::import("os.path").attr("abspath"_name)(py::str(module_folder()));
}

namespace {
py::str joined(const py::str& directory, const char* file_name) {
    return py::module_::import("os.path").attr("join"_name)(directory, file_name);
}
}  // namespace

py::str this_directory_file(const char* file_name) { return joined(this_directory_name(), file_name); }

void define_directory_constants(py::module_ m, std::initializer_list<std::pair<const char*, const char*>> files) {
    py::handle text = type_handle(PyUnicode_Type);
    // Computed once, so `THIS_DIRECTORY_NAME` and every joined file constant share the same
    // directory text.
    const py::str directory = this_directory_name();
    module_constants(m, {{"THIS_DIRECTORY_NAME", "Final", text, directory}});
    for (const auto& [name, file_name] : files) module_constants(m, {{name, "Final", text, joined(directory, file_name)}});
}

double monotonic_seconds() {
    // `steady_clock` never goes back, so the difference of two readings measures elapsed seconds;
    // the epoch itself means nothing.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace velquor
