// purge_leftovers: the folder of the lookup tables' saved copies, tidied once per process.
#include "velquor/module.hpp"
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;

void define_constant(py::module_ m, const py::str& directory) {
    velquor::module_constants(m, {{"THIS_DIRECTORY_NAME", "Final", velquor::type_handle(PyUnicode_Type), directory}});
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "The folder of the lookup tables' saved copies, handed to the clean-up hook when first imported.";
    py::str directory = velquor::this_directory_name();
    define_constant(m, directory);
    py::module_::import("velquor.velquor.back_end._store_bridge").attr("conditionally_clean_up_pickle_files")(directory);
}
