// The user's own files: the add-in's folder and the stored sign-in.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

// "Velquor" in the user's AppData folder (the `AppData` setting, which Windows gives every user);
// where that is not set, ".velquor" in the home folder, beside the package's settings file. Read at
// each call; nothing is created.
py::str user_addin_folder();

// Where the stored sign-in file is, read at each call from its reader's module, as the reader reads it.
py::object stored_sign_in_location();

// Whether anything stands where the stored sign-in file goes (a folder or a dangling link counts): a
// failure to read the stored sign-in is then the file's, not the settings'.
bool stored_sign_in_present();

}  // namespace velquor
