// open_guided_panel: opens a data-request form by name, after making sure the user is signed in.
#include "velquor/argcheck.hpp"
#include "velquor/context.hpp"
#include "velquor/imports.hpp"
#include "velquor/raising.hpp"
#include "velquor/user_folders.hpp"

using namespace velquor::literals;

namespace {

py::handle authentication_error, api_config, mapping_proxy;
// Module globals looked up at each call, so that callers and tests can replace them.
velquor::LateBound login, open_sign_in_panel, form_classes, get_stored_sign_in;
// The bridge is looked up at the call, where Excel is.
const velquor::LateModule xlwings("xlwings");

const velquor::Import imports[] = {
    velquor::Import::late("velquor.velquor.back_end._login", "login", &login),
    velquor::Import::late("velquor.velquor.back_end._login", "get_stored_sign_in", &get_stored_sign_in),
    velquor::Import::kept("velquor.velquor.back_end.exceptions", "AuthenticationError", &authentication_error),
    velquor::Import::kept("velquor.velquor.back_end.api_config", "APIConfig", &api_config),
    velquor::Import::late("velquor.velquor.front_end.excel_addin.gui.login_gui.open_sign_in_panel",
                          "open_sign_in_panel", &open_sign_in_panel),
    velquor::Import::held("velquor.velquor.front_end.excel_addin.gui.guided_panel.guided_panel", "GuidedPanel"),
    velquor::Import::held("velquor.velquor.front_end.excel_addin.gui.guided_panel.motion_panel", "MotionPanel"),
    velquor::Import::held("velquor.velquor.front_end.excel_addin.gui.guided_panel.data_dump_gui", "DataDumpGUI"),
    velquor::Import::kept_only("types", "MappingProxyType", &mapping_proxy),
};

// The workbook the form works on: the active one of the Excel instance whose macro called, which
// need not be the calling workbook.
py::object active_workbook_of_caller() {
    py::object calling = xlwings.attr("Book"_name).attr("caller"_name)();
    return calling.attr("app"_name).attr("books"_name).attr("active"_name);
}

// The form class is found before any workbook is touched: an unknown name fails as the host
// reports any unknown name.
void _open_guided_panel(py::handle subclass_name) {
    py::str name = velquor::exact_str(subclass_name, "subclass_name");
    py::object classes = form_classes.get();
    if (!classes.contains(name)) velquor::raise_formatted(PyExc_NameError, "name '%U' is not defined", name.ptr());
    py::object form_class = classes[name];
    py::object form = form_class(active_workbook_of_caller());
    velquor::with_context(form, [](py::object entered) { entered.attr("main_loop"_name)(); });
}

// Whether the stored sign-in file is there but cannot be read. Failures with no file there (the
// settings' cipher key, say) are not the file's.
bool stored_sign_in_unreadable() {
    if (!velquor::stored_sign_in_present()) return false;
    try {
        get_stored_sign_in();
        return false;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return true;
    }
}

// Without stored credentials the sign-in form asks; the form opens only if the user signed in there.
// A stored sign-in that cannot be read counts as none: the sign-in form reports it and asks.
void open_guided_panel(py::handle subclass_name) {
    velquor::exact_str(subclass_name, "subclass_name");
    if (py::object failure = velquor::error_of([] { login(); })) {
        if (!velquor::is_instance(failure, authentication_error) && !stored_sign_in_unreadable()) velquor::raise_again(failure);
        velquor::HandlingScope handling(failure);
        open_sign_in_panel();
        if (!velquor::truth(api_config.attr("_client_provided_credentials"_name)())) return;
    }
    _open_guided_panel(subclass_name);
}

void define_launchers(py::module_ m) {
    m.def("open_guided_panel", &open_guided_panel, py::arg("subclass_name"),
          "Signs in (or asks through the sign-in form), then opens the named form on the active workbook.");
    m.def("_open_guided_panel", &_open_guided_panel, py::arg("subclass_name"),
          "Opens the named form on the active workbook of the calling Excel instance and runs it to its end.");
}

// Fixed when the module loads; read-only, so that no caller can add a form.
void define_form_classes(py::module_ m) {
    py::dict classes;
    classes["MotionPanel"] = m.attr("MotionPanel"_name);
    classes["DataDumpGUI"] = m.attr("DataDumpGUI"_name);
    m.attr("GUIDED_PANEL_SUBCLASSES"_name) = mapping_proxy(classes);
    form_classes = velquor::LateBound(m, "GUIDED_PANEL_SUBCLASSES");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The launcher of the add-in's data-request forms.";
    define_form_classes(m);
    define_launchers(m);
}
