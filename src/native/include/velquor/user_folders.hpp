// The add-in's folder among the user's own files.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

// "Velquor" in the user's AppData folder (the `AppData` setting, which Windows gives every user);
// where that is not set, ".velquor" in the home folder, beside the package's settings file. Read at
// each call; nothing is created.
py::str user_addin_folder();

}  // namespace velquor
