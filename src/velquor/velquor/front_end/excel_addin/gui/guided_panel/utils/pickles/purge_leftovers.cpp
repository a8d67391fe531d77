// purge_leftovers: the folder of the lookup tables' saved copies, tidied once per process.
#include "velquor/imports.hpp"
#include "velquor/module.hpp"

using namespace velquor::literals;

namespace {

py::handle clean_up_pickle_files;

const velquor::Import imports[] = {
    velquor::Import::kept_only("velquor.velquor.back_end._store_bridge", "conditionally_clean_up_pickle_files",
                               &clean_up_pickle_files),
};
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The folder of the lookup tables' saved copies, handed to the clean-up hook when first imported.";
    velquor::define_directory_constants(m);
    clean_up_pickle_files(m.attr("THIS_DIRECTORY_NAME"_name));
}
