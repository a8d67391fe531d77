// style_main_frame: the one look of every Tk root the add-in makes for its own message boxes.
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/text.hpp"

using namespace velquor::literals;

namespace {

// The taskbar groups every window of the process under this identity.
constexpr const char* kAppUserModelId = "velquor_excel_addin";
// Tk outside Windows reads no Windows icon file: the same picture ships beside it as a PNG, loaded
// into one named photo image, so that styling a root again replaces the image instead of adding one.
constexpr const char* kLogoPhotoSuffix = ".png";
constexpr const char* kLogoPhotoName = "velquor_logo";

velquor::LateBound logo_file_path;  // the module's VELQUOR_LOGO_FILE_PATH, read at each styling
py::handle ctypes, split_extension;

const velquor::Import imports[] = {
    // Its `windll` is looked up at each styling: the module has it only on Windows.
    velquor::Import::kept_module("ctypes", &ctypes),
    velquor::Import::kept_only("os.path", "splitext", &split_extension),
};

// The shell exists only on Windows; elsewhere there is no taskbar identity to set.
void set_app_user_model_id() {
    py::object windll = py::getattr(ctypes, "windll", py::none());
    if (windll.is_none()) return;
    windll.attr("shell32"_name).attr("SetCurrentProcessExplicitAppUserModelID"_name)(kAppUserModelId);
}

bool runs_on_windows_tk(py::handle root_window) {
    return velquor::equals(py::str(root_window.attr("tk"_name).attr("call"_name)("tk", "windowingsystem")), "win32");
}

void set_icon(py::handle root_window) {
    py::object icon_path = logo_file_path.get();
    if (runs_on_windows_tk(root_window)) {
        root_window.attr("wm_iconbitmap"_name)(icon_path);
        return;
    }
    py::object stem = split_extension(icon_path)[py::int_(0)];
    root_window.attr("tk"_name).attr("call"_name)("image", "create", "photo", kLogoPhotoName, "-file",
                                        stem + py::str(kLogoPhotoSuffix));
    root_window.attr("wm_iconphoto"_name)(true, kLogoPhotoName);
}

// Each step runs only when the one before succeeded: a failure leaves the rest of the window as it was.
void style_main_frame(py::handle root_window) {
    set_app_user_model_id();
    set_icon(root_window);
    root_window.attr("attributes"_name)("-topmost", true);
    // Centred last, once the icon and the stacking are in place; "." is the root of the window's own
    // interpreter, which is the window itself for every caller.
    root_window.attr("eval"_name)("tk::PlaceWindow . center");
}

void define_style_main_frame(py::module_ m) {
    m.def("style_main_frame", &style_main_frame, py::arg("root_window"), py::pos_only(),
          "Gives a Tk root the add-in's taskbar identity (on Windows), icon, topmost place and centred position.");
}

void define_constants(py::module_ m) {
    velquor::define_directory_constants(m, {{"VELQUOR_LOGO_FILE_PATH", "velquor_logo.ico"}});
    logo_file_path = velquor::LateBound(m, "VELQUOR_LOGO_FILE_PATH");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The styling of the add-in's Tk root windows.";
    define_constants(m);
    define_style_main_frame(m);
}
