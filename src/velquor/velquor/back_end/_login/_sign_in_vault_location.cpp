// Where the stored sign-in lies: beside this module, inside the installed package.
#include "velquor/module.hpp"
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;

constexpr const char* kVaultFileName = "encrypted_login_credentials.pkl";

void define_constants(py::module_ m) {
    py::handle text = velquor::type_handle(PyUnicode_Type);
    py::str directory = velquor::this_directory_name();
    py::object vault = py::module_::import("os.path").attr("join")(directory, kVaultFileName);
    velquor::module_constants(m, {{"THIS_DIRECTORY_NAME", "Final", text, directory},
                                  {"ENCRYPTED_SIGN_IN_VAULT_LOCATION", "Final", text, vault}});
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "The location of the stored sign-in file.";
    define_constants(m);
}
