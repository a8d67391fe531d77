#include "velquor/module.hpp"

#include <dlfcn.h>

#include <filesystem>

namespace velquor {

py::object module_logger(py::module_ m) {
    return py::module_::import("logging").attr("getLogger")(m.attr("__name__"));
}

std::string module_folder() {
    Dl_info info{};
    // This function is linked into every module, so its address lies in the caller's own file.
    if (dladdr(reinterpret_cast<void*>(&module_folder), &info) == 0 || info.dli_fname == nullptr)
        throw std::runtime_error("cannot locate the module's shared object");
    return std::filesystem::absolute(info.dli_fname).parent_path().string();
}

py::str this_directory_name() {
    return py::module_::import("os.path").attr("abspath")(py::str(module_folder()));
}

}  // namespace velquor
