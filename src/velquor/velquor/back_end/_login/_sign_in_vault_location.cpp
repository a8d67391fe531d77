// Where the stored sign-in lies: beside this module, inside the installed package.
#include "velquor/module.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "The location of the stored sign-in file.";
    velquor::define_directory_constants(m, {{"ENCRYPTED_SIGN_IN_VAULT_LOCATION", "encrypted_login_credentials.pkl"}});
}
