#include "velquor/user_folders.hpp"

namespace velquor {

py::str user_addin_folder() {
    py::module_ os = py::module_::import("os");
    py::object path = os.attr("path");
    py::object app_data = os.attr("environ").attr("get")("AppData");
    if (truth(app_data)) return path.attr("join")(app_data, "Velquor");
    return path.attr("join")(path.attr("expanduser")("~"), ".velquor");
}

}  // namespace velquor
