// Where the stored sign-in lies: beside this module, inside the installed package.
#include "velquor/module.hpp"

namespace {
namespace py = pybind11;

constexpr const char* kVaultFileName = "encrypted_login_credentials.pkl";

void define_constants(py::module_ m) {
    py::object path = py::module_::import("os.path");
    py::object final_str = py::module_::import("typing").attr("Final")[velquor::type_handle(PyUnicode_Type)];
    py::str directory = velquor::this_directory_name();
    m.attr("THIS_DIRECTORY_NAME") = directory;
    m.attr("ENCRYPTED_SIGN_IN_VAULT_LOCATION") = path.attr("join")(directory, kVaultFileName);
    py::dict annotations;
    annotations["THIS_DIRECTORY_NAME"] = final_str;
    annotations["ENCRYPTED_SIGN_IN_VAULT_LOCATION"] = final_str;
    m.attr("__annotations__") = annotations;
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "The location of the stored sign-in file.";
    define_constants(m);
}
