/*
 * Locates the user's add-in folder and the stored sign-in file through Python's os module.
 */
#include "velquor/user_folders.hpp"

#include "velquor/imports.hpp"

namespace velquor {

py::str user_addin_folder() {
    py::module_ os = py::module_::import("os");
    py::object path = os.attr("path"_name);
    py::object app_data = os.attr("environ"_name).attr("get"_name)("AppData");
    // A set, non-empty AppData gives "<AppData>/Velquor"; otherwise the home directory's
    // ".velquor".
    if (truth(app_data)) return path.attr("join"_name)(app_data, "Velquor");
    return path.attr("join"_name)(path.attr("expanduser"_name)("~"), ".velquor");
}

py::object stored_sign_in_location() {
    return imported("velquor.velquor.back_end._login.stored_sign_in", "ENCRYPTED_SIGN_IN_VAULT_LOCATION");
}

// lexists is true for a broken symlink too.
bool stored_sign_in_present() { return truth(imported("os.path", "lexists")(stored_sign_in_location())); }

}  // namespace velquor
