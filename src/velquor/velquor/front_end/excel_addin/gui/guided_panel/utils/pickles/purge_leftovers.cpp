// purge_leftovers: the folder of the lookup tables' saved copies, tidied once per process.
#include "velquor/module.hpp"

namespace {
namespace py = pybind11;

void define_constant(py::module_ m, const py::str& directory) {
    m.attr("THIS_DIRECTORY_NAME") = directory;
    py::dict annotations;
    annotations["THIS_DIRECTORY_NAME"] = py::module_::import("typing").attr("Final")[velquor::type_handle(PyUnicode_Type)];
    m.attr("__annotations__") = annotations;
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "The folder of the lookup tables' saved copies, handed to the clean-up hook when first imported.";
    py::str directory = velquor::this_directory_name();
    define_constant(m, directory);
    py::module_::import("velquor.velquor.back_end._store_bridge").attr("conditionally_clean_up_pickle_files")(directory);
}
